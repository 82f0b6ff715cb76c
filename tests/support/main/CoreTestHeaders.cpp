// The translation unit that makes the plain test programs' precompiled header (CoreTestHeaders.h).
