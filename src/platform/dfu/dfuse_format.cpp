/*
 * Turns the bytes of a DfuSe file into a DfuseFile and back. ParseDfuse starts at the end: it
 * checks the suffix and its CRC first, then reads the prefix and has ParseTarget read each image
 * through one shared reader, whose position is what links one target to the next. SerializeDfuse
 * goes over the images twice, once to check and add up sizes and once to write, so a refusal comes
 * before a byte is produced. The first failed check ends the work with a code and message, and no
 * partly filled result is handed out.
 */
#include "platform/dfu/dfuse_format.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_cursor.h"
#include "platform/dfu/dfu_files.h"
#include "platform/dfu/dfuse_crc.h"

namespace velmar {
namespace {

// Elements must lie within the 32-bit address space: one that wraps past
// 0xFFFFFFFF would name memory at its start.
constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 32;

using namespace dfuse;

// The sizes are compared first, because std::equal takes its length from `bytes` alone and would
// read past the end of a shorter `text`.
bool Matches(std::span<const std::uint8_t> bytes, std::string_view text) {
    return bytes.size() == text.size() &&
           std::equal(bytes.begin(), bytes.end(), text.begin(),
                      [](std::uint8_t b, char c) { return b == static_cast<std::uint8_t>(c); });
}

// A signature as printable text for messages, unprintable bytes as '?'.
std::string Printable(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (std::uint8_t b : bytes)
        text += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '?';
    return text;
}

// Reads one target from where `in` stands and leaves `in` right behind its last element, where the
// next target or the end of the body must be. `index` serves the messages only.
DfuOutcome<DfuseImage> ParseTarget(ByteReader& in, unsigned index) {
    const std::size_t at = in.offset();
    if (in.remaining() < kTargetPrefixSize)
        return Fail(STDFUFILES_ERROR_BAD_LENGTH,
                    "target %u at offset %zu: truncated prefix, %zu bytes left of %zu", index, at,
                    in.remaining(), kTargetPrefixSize);
    std::span<const std::uint8_t> signature;
    std::span<const std::uint8_t> name;
    DfuseImage image;
    std::uint32_t named = 0;
    std::uint32_t targetSize = 0;
    std::uint32_t count = 0;
    // The reads up to the element count go unchecked because the size test above covers them
    // together: 6 + 1 + 4 + 255 + 4 + 4 = 274 bytes. A field added here has to be added to
    // kTargetPrefixSize too.
    in.ReadBytes(kTargetSignature.size(), signature);
    if (!Matches(signature, kTargetSignature))
        return Fail(STDFUFILES_ERROR_BAD_SIGNATURE,
                    "target %u at offset %zu: signature is \"%s\", expected \"Target\"", index, at,
                    Printable(signature).c_str());
    in.ReadU8(image.alternate);
    in.ReadU32(named);
    in.ReadBytes(kTargetNameSize, name);
    in.ReadU32(targetSize);
    in.ReadU32(count);
    // Any value but 0 counts as named. With 0 the name field is skipped whatever it holds, and the
    // name stays empty.
    if (named != 0) {
        // A name that fills all 255 bytes has no zero byte behind it; find then returns the end
        // and the whole field is taken.
        const auto end = std::find(name.begin(), name.end(), std::uint8_t{0});
        image.name.assign(name.begin(), end);
    }
    if (targetSize > in.remaining())
        return Fail(STDFUFILES_ERROR_BAD_LENGTH,
                    "target %u at offset %zu: target size is %u, only %zu bytes follow", index, at,
                    targetSize, in.remaining());

    // Every element must fit in what the target size leaves, and the target size
    // in what the file leaves: a hostile count or size ends at the end of the data.
    std::uint64_t used = 0;
    // `used` never passes targetSize, so the subtractions below cannot wrap. With a target size of
    // 20 and 2 elements, a first element of 4 bytes brings `used` to 12; the second header takes
    // the last 8, so that element must have size 0.
    for (std::uint32_t e = 0; e < count; ++e) {
        const std::size_t elementAt = in.offset();
        DfuseElement element;
        if (targetSize - used < kElementHeaderSize || !in.ReadU32(element.address) ||
            !in.ReadU32(element.size))
            return Fail(STDFUFILES_ERROR_BAD_LENGTH,
                        "target %u at offset %zu: target size %u is too small for its %u elements",
                        index, at, targetSize, count);
        // The header is counted before the size is judged, so the size is compared with what is
        // left for data alone.
        used += kElementHeaderSize;
        std::span<const std::uint8_t> data;
        if (element.size > targetSize - used || !in.ReadBytes(element.size, data))
            return Fail(STDFUFILES_ERROR_BAD_LENGTH,
                        "target %u, element %u at offset %zu: size is %u, its target has %llu "
                        "bytes left",
                        index, e, elementAt, element.size,
                        static_cast<unsigned long long>(targetSize - used));
        // The sum is made in 64 bits, where it cannot wrap. An end of exactly 2^32 is allowed: 16
        // bytes at 0xFFFFFFF0 pass, 17 do not.
        if (std::uint64_t{element.address} + element.size > kAddressSpace)
            return Fail(STDFUFILES_ERROR_BAD_LENGTH,
                        "target %u, element %u at offset %zu: %u bytes at 0x%08X run past the "
                        "end of the 32-bit address space",
                        index, e, elementAt, element.size, element.address);
        used += element.size;
        element.data.assign(data.begin(), data.end());
        image.elements.push_back(std::move(element));
    }
    // Spare bytes inside a target are refused as well: the next target is read from where the
    // elements end, not from where the target size says, so the two must agree.
    if (used != targetSize)
        return Fail(STDFUFILES_ERROR_BAD_LENGTH,
                    "target %u at offset %zu: target size is %u, its %u elements take %llu", index,
                    at, targetSize, count, static_cast<unsigned long long>(used));
    return image;
}

}  // namespace

// A shorter `out` receives the first part of the element, and a longer one keeps its bytes beyond
// `size` unchanged.
void DfuseElement::CopyTo(std::span<std::uint8_t> out) const {
    if (HasData())
        std::copy_n(data.begin(), std::min<std::size_t>(size, out.size()), out.begin());
    else
        std::fill_n(out.begin(), std::min<std::size_t>(size, out.size()), std::uint8_t{0xFF});
}

DfuOutcome<DfuseFile> ParseDfuse(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kPrefixSize + kSuffixSize)
        return Fail(STDFUFILES_ERROR_BAD_LENGTH,
                    "file is %zu bytes, shorter than a DfuSe prefix and suffix (%zu)", bytes.size(),
                    kPrefixSize + kSuffixSize);

    DfuseFile file;
    // Cannot wrap, since the check above demands at least 27 bytes, which is a file with no
    // targets.
    const std::size_t body = bytes.size() - kSuffixSize;
    ByteReader suffix(bytes.subspan(body));
    std::uint16_t bcdDfu = 0;
    std::span<const std::uint8_t> suffixSignature;
    std::uint8_t suffixLength = 0;
    std::uint32_t storedCrc = 0;
    // The suffix holds release, product and vendor in this order, the reverse of their order in
    // DfuseFile. These reads need no check, as the reader spans exactly the 16 suffix bytes that
    // they add up to.
    suffix.ReadU16(file.release);
    suffix.ReadU16(file.product);
    suffix.ReadU16(file.vendor);
    suffix.ReadU16(bcdDfu);
    suffix.ReadBytes(kSuffixSignature.size(), suffixSignature);
    suffix.ReadU8(suffixLength);
    suffix.ReadU32(storedCrc);
    if (!Matches(suffixSignature, kSuffixSignature))
        return Fail(STDFUFILES_ERROR_BAD_SIGNATURE, "suffix: signature is \"%s\", expected \"UFD\"",
                    Printable(suffixSignature).c_str());
    if (suffixLength != kSuffixSize)
        return Fail(STDFUFILES_ERROR_BAD_SUFFIX, "suffix: length is %u, expected %zu", suffixLength,
                    kSuffixSize);
    if (bcdDfu != kBcdDfu)
        return Fail(STDFUFILES_ERROR_BAD_VERSION, "suffix: bcdDFU is 0x%04X, expected 0x%04X",
                    bcdDfu, kBcdDfu);
    // The CRC covers all but its own 4 bytes, so the first 12 bytes of the suffix are included.
    const std::uint32_t crc = DfuSuffixCrc(bytes.first(bytes.size() - 4));
    if (crc != storedCrc)
        return Fail(STDFUFILES_ERROR_BAD_CRC, "suffix: CRC is 0x%08X, the file's bytes give 0x%08X",
                    storedCrc, crc);

    // The reader ends where the suffix begins, so a wrong target or element size cannot take
    // suffix bytes for image data.
    ByteReader in(bytes.first(body));
    std::span<const std::uint8_t> signature;
    std::uint8_t version = 0;
    std::uint32_t imageSize = 0;
    std::uint8_t targets = 0;
    in.ReadBytes(kPrefixSignature.size(), signature);
    in.ReadU8(version);
    in.ReadU32(imageSize);
    in.ReadU8(targets);
    if (!Matches(signature, kPrefixSignature))
        return Fail(STDFUFILES_ERROR_BAD_SIGNATURE,
                    "prefix: signature is \"%s\", expected \"DfuSe\"",
                    Printable(signature).c_str());
    if (version != kPrefixVersion)
        return Fail(STDFUFILES_ERROR_BAD_VERSION, "prefix: version is %u, expected %u", version,
                    kPrefixVersion);
    // The image size counts the prefix and all targets but not the suffix, the same sum that
    // SerializeDfuse builds in `total`.
    if (imageSize != body)
        return Fail(STDFUFILES_ERROR_BAD_LENGTH,
                    "prefix: image size is %u, the file holds %zu bytes before its suffix",
                    imageSize, body);

    // A count of 0 is accepted when nothing follows the prefix, and gives a file without images.
    for (unsigned t = 0; t < targets; ++t) {
        auto image = ParseTarget(in, t);
        if (!image)
            return image.error();
        file.images.push_back(std::move(image).value());
    }
    if (in.remaining() != 0)
        return Fail(STDFUFILES_ERROR_BAD_LENGTH, "%zu bytes left over after target %u",
                    in.remaining(), targets == 0 ? 0u : targets - 1u);
    return file;
}

DfuOutcome<std::vector<std::uint8_t>> SerializeDfuse(const DfuseFile& file) {
    if (file.images.size() > kMaxTargets)
        return Fail(STDFUFILES_ERROR_TOO_LARGE, "%zu images, a DfuSe file holds at most %zu",
                    file.images.size(), kMaxTargets);
    // The sums are kept in 64 bits so that they can be compared with the 32-bit limit. Two
    // elements of 0x80000000 bytes make a target size of 4294967312, which is refused; in 32 bits
    // it would have wrapped to 16.
    std::uint64_t total = kPrefixSize;
    for (std::size_t t = 0; t < file.images.size(); ++t) {
        const DfuseImage& image = file.images[t];
        // A zero byte within the name would end it early when the file is parsed again. A name of
        // exactly 255 bytes fits and is written without padding.
        if (image.name.size() > kTargetNameSize || image.name.find('\0') != std::string::npos)
            return Fail(STDFUFILES_ERROR_TOO_LARGE,
                        "image %zu: name of %zu bytes, at most %zu without zero bytes fit", t,
                        image.name.size(), kTargetNameSize);
        std::uint64_t targetSize = 0;
        for (const DfuseElement& element : image.elements) {
            targetSize += kElementHeaderSize + element.size;
            if (std::uint64_t{element.address} + element.size > kAddressSpace)
                return Fail(STDFUFILES_ERROR_TOO_LARGE,
                            "image %zu: %u bytes at 0x%08X run past the end of the 32-bit "
                            "address space",
                            t, element.size, element.address);
        }
        if (targetSize > UINT32_MAX)
            return Fail(STDFUFILES_ERROR_TOO_LARGE, "image %zu: %llu bytes of elements, at most %u",
                        t, static_cast<unsigned long long>(targetSize), UINT32_MAX);
        total += kTargetPrefixSize + targetSize;
    }
    if (total > UINT32_MAX)
        return Fail(STDFUFILES_ERROR_TOO_LARGE, "image size %llu does not fit in 32 bits",
                    static_cast<unsigned long long>(total));

    std::vector<std::uint8_t> bytes;
    // `total` has no suffix in it, so adding 16 gives the exact size of the finished file.
    bytes.reserve(total + kSuffixSize);
    ByteWriter out(bytes);
    out.WriteText(kPrefixSignature);
    out.WriteU8(kPrefixVersion);
    out.WriteU32(static_cast<std::uint32_t>(total));
    out.WriteU8(static_cast<std::uint8_t>(file.images.size()));
    for (const DfuseImage& image : file.images) {
        // 32 bits are enough here, because the first pass refused any target whose elements add up
        // to more.
        std::uint32_t targetSize = 0;
        for (const DfuseElement& element : image.elements)
            targetSize += static_cast<std::uint32_t>(kElementHeaderSize) + element.size;
        out.WriteText(kTargetSignature);
        out.WriteU8(image.alternate);
        // The flag follows from the name alone: a file that flagged an empty name as named is
        // written back with 0.
        out.WriteU32(image.name.empty() ? 0 : 1);
        out.WriteText(image.name);
        out.WriteFill(kTargetNameSize - image.name.size(), 0);
        out.WriteU32(targetSize);
        out.WriteU32(static_cast<std::uint32_t>(image.elements.size()));
        for (const DfuseElement& element : image.elements) {
            out.WriteU32(element.address);
            out.WriteU32(element.size);
            // An element that only names a range is written out as `size` bytes of 0xFF, since the
            // size field promises that many. Parsed again, it comes back as an element with data.
            if (element.HasData())
                out.WriteBytes(element.data);
            else
                out.WriteFill(element.size, 0xFF);
        }
    }
    out.WriteU16(file.release);
    out.WriteU16(file.product);
    out.WriteU16(file.vendor);
    out.WriteU16(kBcdDfu);
    out.WriteText(kSuffixSignature);
    out.WriteU8(static_cast<std::uint8_t>(kSuffixSize));
    // The argument is worked out before WriteU32 adds its bytes, so the CRC covers everything
    // written so far, the range that ParseDfuse checks. Nothing may be written after it.
    out.WriteU32(DfuSuffixCrc(bytes));
    return bytes;
}

}  // namespace velmar
