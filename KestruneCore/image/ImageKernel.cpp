/*
 * Checks a kernel's declaration once, freezes it in a shared Definition, and turns each
 * application into a node of the recipe graph; nothing is drawn here. The constructor works out
 * how many floats each parameter holds, and apply measures the values it is given against those
 * sizes. Nodes share the Definition with the kernel, so a variant is made by copying it, not by
 * changing it. Bad declarations and mismatched arguments throw ImageError before a node exists.
 */
#include "KestruneCore/image/ImageKernel.h"

#include <cctype>
#include <utility>

#include "KestruneCore/image/Image.h"
#include "KestruneCore/image/ImageError.h"
#include "KestruneCore/image/ImageNode.h"

namespace kestrune {

namespace {

bool isIdentifier(const std::string& name) {
    // The casts matter: the <cctype> functions are undefined for negative char values, which bytes
    // outside ASCII can be.
    if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    return true;
}

// Keeps parameters from clashing with the names kernel bodies read, such as p, s0 and src0, and
// with the engine's kv_ helpers. A bare "s" or "s0x" stays usable, because the prefix must be
// followed by digits alone.
bool isReservedName(const std::string& name) {
    if (name == "p") return true;
    auto numbered = [&](const std::string& prefix) {
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
        for (std::size_t i = prefix.size(); i < name.size(); ++i)
            if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
        return true;
    };
    return numbered("s") || numbered("src") || name.rfind("kv_", 0) == 0;
}

// Floats taken by one element of a GLSL type; 0 for a type the engine does not pass.
int elementSize(const std::string& base) {
    if (base == "float" || base == "int") return 1;
    if (base == "vec2") return 2;
    if (base == "vec3") return 3;
    if (base == "vec4") return 4;
    if (base == "mat3") return 9;
    if (base == "mat4") return 16;
    return 0;
}

// Floats taken by a whole parameter: its element size times its array length (1 when it is no array).
int parameterSize(const std::string& type) {
    const auto open = type.find('[');
    if (open == std::string::npos) return elementSize(type);
    // Refuses an unclosed bracket and an empty length such as "float[]".
    if (type.back() != ']' || open + 2 > type.size() - 1) return 0;
    const std::string digits = type.substr(open + 1, type.size() - open - 2);
    // At most four digits, so stoi below cannot overflow.
    if (digits.empty() || digits.size() > 4) return 0;
    for (char c : digits)
        if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
    const int count = std::stoi(digits);
    if (count < 1 || count > 1024) return 0;
    // "vec2[3]" gives 2 × 3 = 6; an unknown base type gives 0 whatever its length, which the
    // constructor rejects.
    return elementSize(type.substr(0, open)) * count;
}

}  // namespace

ImageKernel::ImageKernel(std::string name, Kind kind, int inputCount, std::vector<Parameter> parameters,
                         std::string body, std::string helpers) {
    if (inputCount < 0 || inputCount > 8)
        throw ImageError("image kernel \"" + name + "\" takes between 0 and 8 inputs");
    auto definition = std::make_shared<Definition>();
    for (const auto& parameter : parameters) {
        if (!isIdentifier(parameter.name) || isReservedName(parameter.name))
            throw ImageError("image kernel \"" + name + "\" has a parameter with an unusable name \"" +
                             parameter.name + "\"");
        const int size = parameterSize(parameter.type);
        if (size == 0)
            throw ImageError("image kernel \"" + name + "\" has a parameter of an unknown type \"" +
                             parameter.type + "\"");
        definition->sizes.push_back(size);
    }
    // Moved only after the loop, whose error messages still need the name.
    definition->name = std::move(name);
    definition->kind = kind;
    definition->inputCount = inputCount;
    definition->parameters = std::move(parameters);
    definition->body = std::move(body);
    definition->helpers = std::move(helpers);
    definition_ = std::move(definition);
}

// Works on a copy, so nodes and kernels holding the old Definition are unaffected. The mark is set
// only for point kernels with an input; for others it stays false without an error.
ImageKernel ImageKernel::keepingAlpha() const {
    auto definition = std::make_shared<Definition>(*definition_);
    definition->keepsAlpha = definition->kind == Kind::point && definition->inputCount > 0;
    ImageKernel kernel = *this;
    kernel.definition_ = std::move(definition);
    return kernel;
}

const std::string& ImageKernel::name() const {
    return definition_->name;
}
ImageKernel::Kind ImageKernel::kind() const {
    return definition_->kind;
}
int ImageKernel::inputCount() const {
    return definition_->inputCount;
}
const std::vector<ImageKernel::Parameter>& ImageKernel::parameters() const {
    return definition_->parameters;
}

Image ImageKernel::apply(const ImageRect& extent, const std::vector<Image>& inputs,
                         const Values& values) const {
    return apply(extent, inputs, values, Options{});
}

Image ImageKernel::apply(const ImageRect& extent, const std::vector<Image>& inputs, const Values& values,
                         const Options& options) const {
    const auto& def = *definition_;
    if (static_cast<int>(inputs.size()) != def.inputCount)
        throw ImageError("image kernel \"" + def.name + "\" takes " + std::to_string(def.inputCount) +
                         " inputs, not " + std::to_string(inputs.size()));
    if (values.size() != def.parameters.size())
        throw ImageError("image kernel \"" + def.name + "\" takes " + std::to_string(def.parameters.size()) +
                         " values, not " + std::to_string(values.size()));
    // Only a surplus is an error. A blur of sigma 3 has radius 9 and so 5 tap pairs, which it
    // passes to the 6-pair kernel's arrays.
    for (std::size_t i = 0; i < values.size(); ++i)
        if (static_cast<int>(values[i].size()) > def.sizes[i])
            throw ImageError("image kernel \"" + def.name + "\": too many values for \"" +
                             def.parameters[i].name + "\"");
    if (!(options.downsample >= 1) || options.downsample > 256)
        throw ImageError("image kernel \"" + def.name + "\": downsample must lie between 1 and 256");
    // Comes after the checks, so wrong arguments throw even when there is nothing to show.
    if (extent.isEmpty()) return Image();

    auto node = std::make_shared<ImageNode>();
    node->kind = ImageNode::Kind::kernel;
    node->extent = extent;
    node->kernel = definition_;
    node->values = values;
    node->regionOfInterest = options.regionOfInterest;
    node->readsPixelCentres = options.readsPixelCentres && def.kind == Kind::sampler;
    // Order counts: the first input is what the body reads as s0 or src0.
    for (const auto& input : inputs) node->inputs.push_back(input.node());
    if (def.kind == Kind::sampler) {
        // A sampler kernel's grid follows its first input alone: two halvings of a picture with
        // grid 1 give 2, then 4.
        const double base = inputs.empty() ? 1.0 : inputs.front().node()->grid;
        node->grid = base * options.downsample;
    } else {
        // A point kernel takes the finest grid among its inputs, so 4 combined with 1 gives 1, and
        // downsample has no effect on it.
        double grid = inputs.empty() ? 1.0 : inputs.front().node()->grid;
        for (const auto& input : inputs) grid = std::min(grid, input.node()->grid);
        node->grid = grid;
    }
    return Image(std::move(node));
}

}  // namespace kestrune
