/*
 * Keeps the bytes of a model file and finds tables, lists and strings in them by position. Numbers
 * are fetched through `read`, which holds the bounds check; `table` and `deref` turn stored
 * offsets into positions, `field` looks a field up in a vtable, and the remaining accessors are
 * built from these. Table and Vector hold positions and sizes, not data, so they mean something
 * only together with the FlatFile that gave them.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "KestruneCore/network/NetworkGraph.h"

namespace kestrune {

// A TensorFlow Lite model is a FlatBuffer: tables reached through 32-bit offsets, each table with a vtable of
// 16-bit field offsets. Every read below is checked against the file's bounds, so a broken file is refused
// with an error (NeuralNetworkError) and never read past its end.
class FlatFile {
public:
    explicit FlatFile(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

    struct Table {
        std::size_t pos = 0;
        std::size_t vtable = 0;
        std::size_t vtableSize = 0;
    };
    struct Vector {
        std::size_t pos = 0;  // first element
        std::uint32_t size = 0;
    };

    const std::uint8_t* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }

    template <typename T>
    T read(std::size_t pos) const {
        // Testing `pos` first keeps the subtraction from wrapping, and the sum `pos + sizeof(T)`,
        // which could overflow, is never formed.
        if (pos > bytes_.size() || bytes_.size() - pos < sizeof(T))
            network::fail("the file is cut short or broken");
        T v;
        // Copied bytewise because a position in the file need not be aligned for T.
        std::memcpy(&v, bytes_.data() + pos, sizeof(T));
        return v;
    }

    Table table(std::size_t pos) const {
        // The stored offset is signed and is subtracted, so a vtable may lie before or after its
        // table; a negative result shows up in 64 bits and is refused.
        const auto vt = static_cast<std::int64_t>(pos) - read<std::int32_t>(pos);
        if (vt < 0 || static_cast<std::uint64_t>(vt) >= bytes_.size())
            network::fail("a table's layout lies outside the file");
        return {pos, static_cast<std::size_t>(vt), read<std::uint16_t>(static_cast<std::size_t>(vt))};
    }
    /// The position of field `index` of `t`, or none when the field is absent.
    std::optional<std::size_t> field(const Table& t, int index) const {
        // Entries follow two 16-bit sizes, hence the 4: field 3 has its entry at byte 10 and needs
        // a vtable of at least 12 bytes. A shorter vtable and a zero entry both mean that the
        // field is absent.
        const std::size_t entry = 4 + 2 * static_cast<std::size_t>(index);
        if (entry + 2 > t.vtableSize) return std::nullopt;
        const auto off = read<std::uint16_t>(t.vtable + entry);
        if (off == 0) return std::nullopt;
        return t.pos + off;
    }
    std::size_t deref(std::size_t pos) const {
        const std::size_t target = pos + read<std::uint32_t>(pos);
        if (target >= bytes_.size()) network::fail("an offset points outside the file");
        return target;
    }
    std::optional<Table> tableField(const Table& t, int index) const {
        const auto f = field(t, index);
        if (!f) return std::nullopt;
        return table(deref(*f));
    }
    Vector vectorField(const Table& t, int index, std::size_t elementSize) const {
        const auto f = field(t, index);
        if (!f) return {};
        const std::size_t pos = deref(*f);
        const auto n = read<std::uint32_t>(pos);
        // Dividing avoids a product that could overflow: with 10 bytes left and elements of 4, 10
        // / 4 = 2, so a count of 3 is refused. The read of `n` has already shown that 4 bytes
        // follow `pos`.
        if ((bytes_.size() - pos - 4) / elementSize < n)
            network::fail("a list runs past the end of the file");
        return {pos + 4, n};
    }
    // The caller keeps `i` below `v.size`; entries are offsets counted from their own position.
    Table tableAt(const Vector& v, std::uint32_t i) const { return table(deref(v.pos + 4 * std::size_t{i})); }
    std::string stringField(const Table& t, int index) const {
        const auto v = vectorField(t, index, 1);
        return std::string(reinterpret_cast<const char*>(bytes_.data() + v.pos), v.size);
    }
    template <typename T>
    T scalar(const Table& t, int index, T fallback) const {
        const auto f = field(t, index);
        return f ? read<T>(*f) : fallback;
    }
    std::vector<std::int32_t> intVector(const Table& t, int index) const {
        const auto v = vectorField(t, index, 4);
        std::vector<std::int32_t> out(v.size);
        for (std::uint32_t i = 0; i < v.size; ++i) out[i] = read<std::int32_t>(v.pos + 4 * std::size_t{i});
        return out;
    }

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace kestrune
