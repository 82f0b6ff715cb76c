#pragma once

// The GLSL that every pass of an image context shares (inside the image library only): the vertex shader's
// main, the fragment prelude with the sampling and colour helpers, and the pass that converts uploaded
// 8-bit pixels into the working space.

#include <string>

namespace kestrune::gl {

/// The body of the vertex shaders' main up to its closing brace: one triangle that covers the target.
extern const char* const vertexMain;
/// The vertex shader of passes that hand no values through their own.
std::string sharedVertexSource();
/// The start of every pass's fragment shader: version, precision, `kv_out` and the `kv_` helpers.
extern const char* const fragmentPrelude;
/// The upload pass (after the prelude): 8-bit pixels, rows top to bottom, into the working space.
extern const char* const uploadBody;

}  // namespace kestrune::gl
