/*
 * Turns GLSL text into linked programs and keeps each one under its full source text, so that a
 * pass whose text was seen before costs a map lookup and no compiling. On a miss, State::program()
 * calls State::compile(), which compiles through compileShader() and links. When a step fails, the
 * driver's log goes into the ImageError, after the objects made so far are deleted.
 */
#include "KestruneCore/image/PassProgramCache.h"

#include <algorithm>
#include <memory>

#include "KestruneCore/image/ImageContextState.h"
#include "KestruneCore/image/ImageError.h"

namespace kestrune {

namespace gl {

namespace {

std::string shaderLog(GLuint shader) {
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    // At least one character is allocated, so there is a buffer even where the driver reports a
    // length of 0. A reported length counts the closing zero byte, which the loop below strips.
    std::string log(static_cast<std::size_t>(std::max(length, 1)), '\0');
    glGetShaderInfoLog(shader, length, nullptr, log.data());
    while (!log.empty() && (log.back() == '\0' || log.back() == '\n')) log.pop_back();
    return log;
}

std::string programLog(GLuint program) {
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    std::string log(static_cast<std::size_t>(std::max(length, 1)), '\0');
    glGetProgramInfoLog(program, length, nullptr, log.data());
    while (!log.empty() && (log.back() == '\0' || log.back() == '\n')) log.pop_back();
    return log;
}

}  // namespace

GLuint compileShader(GLenum kind, const std::string& source, const std::string& label) {
    const GLuint shader = glCreateShader(kind);
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        const std::string log = shaderLog(shader);
        glDeleteShader(shader);
        throw ImageError("the image pass " + label + " does not compile", log);
    }
    return shader;
}

}  // namespace gl

using gl::compileShader;
using gl::Program;
using gl::programLog;

GLuint ImageContext::State::compile(const std::string& fragment, const std::string& label,
                                    const std::string& vertex) {
    const GLuint shader = compileShader(GL_FRAGMENT_SHADER, fragment, label);
    GLuint ownVertex = 0;
    if (!vertex.empty()) {
        try {
            ownVertex = compileShader(GL_VERTEX_SHADER, vertex, label);
        } catch (...) {
            glDeleteShader(shader);
            throw;
        }
    }
    const GLuint id = glCreateProgram();
    // Zero is never the name of a shader, so it can stand for "no vertex shader of its own"; the
    // context's shared one is then attached and must not be deleted here.
    glAttachShader(id, ownVertex ? ownVertex : vertexShader);
    glAttachShader(id, shader);
    glLinkProgram(id);
    // Deleting an attached shader only marks it: it lives until its program goes, so neither path
    // below has to free it.
    glDeleteShader(shader);
    if (ownVertex) glDeleteShader(ownVertex);
    GLint ok = GL_FALSE;
    glGetProgramiv(id, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        const std::string log = programLog(id);
        glDeleteProgram(id);
        throw ImageError("the image pass " + label + " does not link", log);
    }
    ++programsCompiled;
    return id;
}

Program& ImageContext::State::program(const std::string& fragment, const std::string& vertex,
                                      const std::string& label) {
    // The vertex shader follows from the fragment one's inputs; it is part of the key all the same.
    const std::string source = vertex.empty() ? fragment : fragment + '\0' + vertex;
    // The zero byte between the texts keeps pairs apart that would join to the same string. The
    // label is not in the key, so a program found here may have been compiled under another label.
    auto it = programs.find(source);
    if (it != programs.end()) return *it->second;
    // Clearing also destroys the Program objects, so a reference returned earlier must not be used
    // after a further call.
    if (programs.size() >= 2048) {
        // A bound on the cache for recipes whose shapes keep changing; every program is rebuilt on demand.
        for (auto& [text, p] : programs) glDeleteProgram(p->id);
        programs.clear();
    }
    auto p = std::make_unique<Program>();
    // If this throws, nothing has entered the map, and the next request for the text compiles
    // again.
    p->id = compile(fragment, label, vertex);
    return *programs.emplace(source, std::move(p)).first->second;
}

}  // namespace kestrune
