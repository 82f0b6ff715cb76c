// The translation unit that makes the core libraries' precompiled header (CoreLibraryHeaders.h).
