// The translation unit that makes the Qt test programs' precompiled header (QtTestHeaders.h).
