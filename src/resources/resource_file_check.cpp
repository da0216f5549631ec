/*
 * Walks a binary Qt resource file from its header through its whole tree and returns a text for
 * the first problem found, or nothing when the structure holds. CheckResourceFile limits the file
 * size and hands over to Checker, whose Run reads the header into the members that Tree, Name and
 * File then rely on. Tree takes folders from a work list and has File check the data entries.
 * Reads go through Bytes, whose read methods do no range check, so a position must be proved in
 * range first.
 */
#include "resources/resource_file_check.h"

#include <cstdio>
#include <vector>

#include "platform/hex_text.h"

namespace velmar {

namespace {

constexpr std::uint16_t kCompressedZlib = 0x01;
constexpr std::uint16_t kDirectory = 0x02;
constexpr std::uint16_t kCompressedZstd = 0x04;

// Big-endian reads at absolute positions; each first asks Has().
class Bytes {
public:
    explicit Bytes(std::span<const std::uint8_t> data) : data_(data) {}
    std::uint64_t size() const { return data_.size(); }
    // The count is compared with what is left after `at`, because a sum of the two could wrap.
    // With 10 bytes, Has(8, 2) holds and Has(8, 3) does not.
    bool Has(std::uint64_t at, std::uint64_t count) const {
        return at <= data_.size() && count <= data_.size() - at;
    }
    std::uint32_t U16(std::uint64_t at) const { return data_[at] << 8 | data_[at + 1]; }
    std::uint32_t U32(std::uint64_t at) const {
        return std::uint32_t{data_[at]} << 24 | std::uint32_t{data_[at + 1]} << 16 |
               std::uint32_t{data_[at + 2]} << 8 | data_[at + 3];
    }
    std::uint8_t U8(std::uint64_t at) const { return data_[at]; }
    std::uint64_t LittleEndian(std::uint64_t at, unsigned width) const {
        std::uint64_t value = 0;
        for (unsigned i = 0; i < width; ++i)
            value |= std::uint64_t{data_[at + i]} << (8 * i);
        return value;
    }

private:
    std::span<const std::uint8_t> data_;
};

// The unpacked size a zstd frame header declares (the resource system
// allocates that much before unpacking); nothing when the header is damaged,
// not a plain frame, or leaves the size open.
std::optional<std::uint64_t> ZstdContentSize(const Bytes& file, std::uint64_t at,
                                             std::uint64_t length) {
    if (length < 5 || file.LittleEndian(at, 4) != 0xFD2FB528u)
        return std::nullopt;
    const std::uint8_t descriptor = file.U8(at + 4);
    const unsigned sizeFlag = descriptor >> 6;
    const bool singleSegment = descriptor & 0x20;
    if (descriptor & 0x08)  // reserved bit
        return std::nullopt;
    const unsigned dictionaryWidths[] = {0, 1, 2, 4};
    const unsigned sizeWidths[] = {singleSegment ? 1u : 0u, 2, 4, 8};
    // The size field follows the descriptor, a window byte that single-segment frames lack, and
    // the dictionary id. Descriptor 0x60 gives a two-byte field at at + 5.
    const std::uint64_t sizeAt =
        at + 5 + (singleSegment ? 0 : 1) + dictionaryWidths[descriptor & 0x03];
    const unsigned width = sizeWidths[sizeFlag];
    // Width 0 means the frame does not state its size. The field must also end inside this entry,
    // not merely inside the file.
    if (width == 0 || sizeAt + width > at + length)
        return std::nullopt;
    const std::uint64_t size = file.LittleEndian(sizeAt, width);
    // The two-byte form stores the size less 256: bytes 00 01 read as 256 and mean 512.
    return width == 2 ? size + 256 : size;
}

class Checker {
public:
    explicit Checker(std::span<const std::uint8_t> data) : file_(data) {}

    std::optional<std::string> Run() {
        if (!file_.Has(0, 20) || file_.U32(0) != 0x71726573u)  // "qres"
            return "no resource file header";
        const std::uint32_t version = file_.U32(4);
        if (version < 1 || version > 3)
            return "resource file version " + std::to_string(version) + " is not 1 to 3";
        tree_ = file_.U32(8);
        data_ = file_.U32(12);
        names_ = file_.U32(16);
        // Nodes of versions 2 and 3 are eight bytes longer; the fields read here have the same
        // places in both sizes.
        nodeBytes_ = version >= 2 ? 22 : 14;
        if (version >= 3) {
            if (!file_.Has(20, 4))
                return "the header of version 3 is cut short";
            const std::uint32_t flags = file_.U32(20);
            if (flags & ~std::uint32_t{kCompressedZlib | kCompressedZstd})
                return "unknown file flags " + HexText(flags, 1);
        }
        // An offset equal to the file size is refused too, so the subtraction in Tree cannot wrap.
        for (const auto& [name, offset] :
             {std::pair{"tree", tree_}, {"data", data_}, std::pair{"names", names_}})
            if (offset >= file_.size())
                return std::string(name) + " offset " + HexText(offset, 1) +
                       " lies past the file's " + std::to_string(file_.size()) + " bytes";
        return Tree();
    }

private:
    std::optional<std::string> Tree() {
        // This is not the real node count but the most the file has room for: 100 bytes with the
        // tree at 56 and 22-byte nodes give 2. A node with an index below it can be read without
        // another Has.
        const std::uint64_t maxNodes = (file_.size() - tree_) / nodeBytes_;
        if (maxNodes == 0)
            return "the tree at " + HexText(tree_, 1) + " has no room for its root";
        // Marking each node once ends the walk even if a folder lists itself or an ancestor, and
        // bounds the work by maxNodes.
        std::vector<bool> seen(maxNodes, false);
        seen[0] = true;
        if (!(file_.U16(tree_ + 4) & kDirectory))
            return "the root node is not a folder";
        // A list instead of recursion keeps deep nesting off the call stack.
        std::vector<std::uint64_t> folders{0};
        while (!folders.empty()) {
            const std::uint64_t folder = folders.back();
            folders.pop_back();
            const std::uint64_t at = tree_ + folder * nodeBytes_;
            if (auto problem = Name(folder))
                return problem;
            if (file_.U16(at + 4) != kDirectory)
                return "folder node " + std::to_string(folder) + " has flags " +
                       HexText(file_.U16(at + 4), 1);
            // Both are signed 32-bit numbers to the resource system.
            const std::uint64_t count = file_.U32(at + 6);
            const std::uint64_t first = file_.U32(at + 10);
            // Node 0 is the root and cannot be a child, so an empty folder with first 0 is refused
            // as well. For maxNodes 5, first 3 with count 2 passes and count 3 does not.
            if (count > 0x7FFFFFFFu || first > 0x7FFFFFFFu || first == 0 ||
                first + count > maxNodes)
                return "folder node " + std::to_string(folder) + " lists " + std::to_string(count) +
                       " children from node " + std::to_string(first) + ", the tree has room for " +
                       std::to_string(maxNodes);
            for (std::uint64_t child = first; child < first + count; ++child) {
                if (seen[child])
                    return "node " + std::to_string(child) + " is reached twice";
                seen[child] = true;
                const std::uint32_t flags = file_.U16(tree_ + child * nodeBytes_ + 4);
                if (flags & kDirectory) {
                    folders.push_back(child);
                } else if (auto problem = File(child)) {
                    return problem;
                }
            }
        }
        return std::nullopt;
    }

    std::optional<std::string> Name(std::uint64_t node) const {
        const std::uint64_t offset = file_.U32(tree_ + node * nodeBytes_);
        const std::uint64_t at = names_ + offset;
        // An entry is a two-byte length, four bytes skipped here, then two bytes per character, so
        // three characters take 12 bytes. The first Has must come before U16 reads the length. The
        // root's entry must be in range too.
        if (offset > 0x7FFFFFFFu || !file_.Has(at, 6) || !file_.Has(at + 6, 2 * file_.U16(at)))
            return "the name of node " + std::to_string(node) + " at names offset " +
                   HexText(offset, 1) + " lies past the file's end";
        if (node == 0)
            return std::nullopt;  // the root is never named
        // A name must be one step of a path: listing a folder that holds an
        // empty name never ends.
        const std::uint32_t length = file_.U16(at);
        std::u16string name;
        for (std::uint32_t i = 0; i < length; ++i)
            name.push_back(static_cast<char16_t>(file_.U16(at + 6 + 2 * i)));
        if (name.empty() || name == u"." || name == u".." || name.find(u'/') != name.npos)
            return "node " + std::to_string(node) + " at names offset " + HexText(offset, 1) +
                   " has a name that is no step of a path";
        return std::nullopt;
    }

    std::optional<std::string> File(std::uint64_t node) const {
        if (auto problem = Name(node))
            return problem;
        const std::uint64_t at = tree_ + node * nodeBytes_;
        const std::uint32_t flags = file_.U16(at + 4);
        if (flags != 0 && flags != kCompressedZlib && flags != kCompressedZstd)
            return "file node " + std::to_string(node) + " has flags " + HexText(flags, 1);
        const std::uint64_t offset = file_.U32(at + 10);
        const std::uint64_t entry = data_ + offset;
        // A four-byte length precedes the data; the first Has covers it before U32 reads it for
        // the second.
        if (offset > 0x7FFFFFFFu || !file_.Has(entry, 4) || !file_.Has(entry + 4, file_.U32(entry)))
            return "the data of node " + std::to_string(node) + " at data offset " +
                   HexText(offset, 1) + " lies past the file's end";
        const std::uint64_t length = file_.U32(entry);
        // Stays empty for uncompressed data, which is already bounded by the file itself.
        std::optional<std::uint64_t> unpacked;
        if (flags == kCompressedZlib) {
            if (length < 4)
                return "the compressed data of node " + std::to_string(node) + " is " +
                       std::to_string(length) + " bytes long";
            // Zlib data starts with its unpacked size in four big-endian bytes, hence the minimum
            // length above.
            unpacked = file_.U32(entry + 4);
        } else if (flags == kCompressedZstd) {
            unpacked = ZstdContentSize(file_, entry + 4, length);
            if (!unpacked)
                return "the compressed data of node " + std::to_string(node) +
                       " has no readable frame header";
        }
        // The size is only what the entry claims; nothing is unpacked here.
        if (unpacked && *unpacked > kMaxResourceEntryBytes)
            return "node " + std::to_string(node) + " claims to unpack to " +
                   std::to_string(*unpacked) + " bytes";
        return std::nullopt;
    }

    Bytes file_;
    std::uint64_t tree_ = 0, data_ = 0, names_ = 0, nodeBytes_ = 0;
};

}  // namespace

std::optional<std::string> CheckResourceFile(std::span<const std::uint8_t> file) {
    if (file.size() > kMaxResourceFileBytes)
        return "the file's " + std::to_string(file.size()) + " bytes are more than " +
               std::to_string(kMaxResourceFileBytes);
    return Checker(file).Run();
}

}  // namespace velmar
