// The translation unit that makes the Qt libraries' precompiled header (QtLibraryHeaders.h).
