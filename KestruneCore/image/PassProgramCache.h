#pragma once

// Compiling the passes of an image context (inside the image library only): a linked program with its
// uniform locations, and the compiler's front door. The cache itself is ImageContext::State::program
// (ImageContextState.h), defined with them in PassProgramCache.cpp. Every call needs the context current.

#include <GLES3/gl3.h>

#include <string>
#include <unordered_map>

namespace kestrune::gl {

struct Program {
    GLuint id = 0;
    std::unordered_map<std::string, GLint> locations;

    GLint location(const std::string& name) {
        auto it = locations.find(name);
        if (it != locations.end()) return it->second;
        const GLint loc = glGetUniformLocation(id, name.c_str());
        locations.emplace(name, loc);
        return loc;
    }
};

/// Compiles one shader; throws ImageError "the image pass <label> does not compile" with the log.
GLuint compileShader(GLenum kind, const std::string& source, const std::string& label);

}  // namespace kestrune::gl
