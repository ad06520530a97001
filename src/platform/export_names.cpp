#include "platform/export_names.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace hw::platform {
namespace {

// PE32+ layout, offsets from the start of each header.
constexpr uint32_t kDosNewHeaderOffset = 0x3c;         // e_lfanew
constexpr uint32_t kFileHeaderSize = 20;               // after the 4-byte "PE\0\0"
constexpr uint32_t kOptionalMagicPe32Plus = 0x20b;
constexpr uint32_t kOptionalTimeStampInFile = 4;       // FileHeader.TimeDateStamp
constexpr uint32_t kOptionalSizeOfImage = 56;
constexpr uint32_t kOptionalDirectoryCount = 108;      // NumberOfRvaAndSizes
constexpr uint32_t kOptionalDirectories = 112;
constexpr uint32_t kExportDirectory = 0;
constexpr uint32_t kExceptionDirectory = 3;
constexpr uint32_t kSectionHeaderSize = 40;
constexpr uint32_t kSectionExecutable = 0x20000000;   // IMAGE_SCN_MEM_EXECUTE
constexpr uint32_t kSectionCode = 0x00000020;         // IMAGE_SCN_CNT_CODE
constexpr std::size_t kMaxNameBytes = 120;
constexpr uint32_t kMaxExports = 1u << 20;
constexpr uint32_t kMaxUnwindEntries = 1u << 24;
constexpr uint32_t kUnwindEntriesPerRead = 1024;

class Image {
  public:
    explicit Image(const ImageReader& r) : r_(r) {}
    void Limit(uint32_t size) { size_ = size; }
    bool Read(uint64_t rva, void* out, std::size_t n) const {
        if (rva > size_ || n > size_ - rva) return false;
        if (n == 0) return true;
        const uint8_t* at = r_.base + rva;
        if (!r_.readable || !r_.readable(r_.context, at, n)) return false;
        std::memcpy(out, at, n);
        return true;
    }
    template <typename T>
    bool Get(uint64_t rva, T& out) const {
        return Read(rva, &out, sizeof out);
    }
    // A terminated name of at most kMaxNameBytes; blanks and control bytes become '?', so a name is
    // one word in a log line.
    bool Name(uint32_t rva, std::string& out) const {
        out.clear();
        for (std::size_t i = 0; i <= kMaxNameBytes; ++i) {
            char c = 0;
            if (!Get(uint64_t{rva} + i, c)) return false;
            if (c == 0) return !out.empty();
            out += (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) ? '?' : c;
        }
        return true;  // cut
    }

  private:
    const ImageReader& r_;
    uint32_t size_ = 0x1000;  // the headers, until SizeOfImage is known
};

struct Headers {
    uint32_t optional = 0;  // offset of the optional header
    uint32_t sizeOfImage = 0;
    uint32_t timeDateStamp = 0;
    uint32_t directoryCount = 0;
    uint32_t sections = 0;  // offset of the first section header
    uint16_t sectionCount = 0;
};

bool ReadHeaders(Image& image, Headers& h) {
    uint16_t mz = 0, magic = 0, optionalSize = 0;
    uint32_t peOffset = 0, pe = 0;
    if (!image.Get(0, mz) || mz != 0x5a4d || !image.Get(kDosNewHeaderOffset, peOffset) || peOffset > 0x800 ||
        !image.Get(peOffset, pe) || pe != 0x00004550)
        return false;
    const uint32_t file = peOffset + 4;
    h.optional = file + kFileHeaderSize;
    if (!image.Get(file + 2, h.sectionCount) || !image.Get(file + kOptionalTimeStampInFile, h.timeDateStamp) ||
        !image.Get(file + 16, optionalSize) || !image.Get(h.optional, magic) || magic != kOptionalMagicPe32Plus ||
        !image.Get(h.optional + kOptionalSizeOfImage, h.sizeOfImage) ||
        !image.Get(h.optional + kOptionalDirectoryCount, h.directoryCount))
        return false;
    h.sections = h.optional + optionalSize;
    return h.sizeOfImage > 0;
}

bool Directory(const Image& image, const Headers& h, uint32_t index, uint32_t& rva, uint32_t& size) {
    rva = size = 0;
    if (index >= h.directoryCount || index >= 16) return false;
    return image.Get(h.optional + kOptionalDirectories + index * 8, rva) &&
           image.Get(h.optional + kOptionalDirectories + index * 8 + 4, size) && rva != 0 && size != 0;
}

struct CodeRange {
    uint32_t start, end;
};

// The sections that hold code.
bool ReadCodeRanges(const Image& image, const Headers& h, std::vector<CodeRange>& code) {
    for (uint32_t i = 0; i < h.sectionCount && i < 96; ++i) {
        const uint64_t at = uint64_t{h.sections} + i * kSectionHeaderSize;
        uint32_t virtualSize = 0, virtualAddress = 0, characteristics = 0;
        if (!image.Get(at + 8, virtualSize) || !image.Get(at + 12, virtualAddress) || !image.Get(at + 36, characteristics))
            return false;
        if (characteristics & (kSectionExecutable | kSectionCode)) code.push_back({virtualAddress, virtualAddress + virtualSize});
    }
    return true;
}

// The exports that lie in code, ascending, one name per address (the first in byte order).
bool ReadCodeExports(const Image& image, const Headers& h, const std::vector<CodeRange>& code, ImageNames& out) {
    auto inCode = [&](uint32_t rva) {
        return std::any_of(code.begin(), code.end(), [&](const CodeRange& r) { return rva >= r.start && rva < r.end; });
    };
    uint32_t dirRva = 0, dirSize = 0;
    if (!Directory(image, h, kExportDirectory, dirRva, dirSize)) return true;  // no exports
    uint32_t functionCount = 0, nameCount = 0, functions = 0, names = 0, ordinals = 0;
    if (!image.Get(dirRva + 20, functionCount) || !image.Get(dirRva + 24, nameCount) ||
        !image.Get(dirRva + 28, functions) || !image.Get(dirRva + 32, names) || !image.Get(dirRva + 36, ordinals) ||
        functionCount > kMaxExports || nameCount > kMaxExports)
        return false;
    // Each table in one read: the readability check is a system call on Windows.
    std::vector<uint32_t> functionRvas(functionCount), nameRvas(nameCount);
    std::vector<uint16_t> nameOrdinals(nameCount);
    if (!image.Read(functions, functionRvas.data(), functionCount * 4ull) ||
        !image.Read(names, nameRvas.data(), nameCount * 4ull) ||
        !image.Read(ordinals, nameOrdinals.data(), nameCount * 2ull))
        return false;
    // Every code export's name goes into one text, each ended by a zero: a string apiece would
    // cost more in headers and allocations than the names themselves.
    struct Named {
        uint32_t rva;
        uint32_t at;  // in text
    };
    std::vector<Named> found;
    std::string text, name;
    for (uint32_t i = 0; i < nameCount; ++i) {
        const uint32_t nameRva = nameRvas[i];
        const uint16_t ordinal = nameOrdinals[i];
        if (ordinal >= functionCount) continue;
        const uint32_t rva = functionRvas[ordinal];
        if (rva >= dirRva && rva - dirRva < dirSize) continue;  // a forwarder: "dll.name" text
        if (!inCode(rva) || !image.Name(nameRva, name)) continue;
        found.push_back({rva, static_cast<uint32_t>(text.size())});
        text.append(name).push_back('\0');
    }
    std::sort(found.begin(), found.end(), [&](const Named& a, const Named& b) {
        return a.rva != b.rva ? a.rva < b.rva : std::strcmp(text.c_str() + a.at, text.c_str() + b.at) < 0;
    });
    for (const Named& n : found) {
        if (!out.exportRvas.empty() && out.exportRvas.back() == n.rva) continue;
        out.exportRvas.push_back(n.rva);
        out.nameOffsets.push_back(static_cast<uint32_t>(out.nameText.size()));
        out.nameText.append(text.c_str() + n.at).push_back('\0');
    }
    out.exportRvas.shrink_to_fit();
    out.nameOffsets.shrink_to_fit();
    out.nameText.shrink_to_fit();
    return true;
}

// The unwind entries matter only just past an export, where they tell a leaf's own code from an
// unexported function's. A large executable has hundreds of thousands of entries and often no
// export at all, so the table is read in pieces, and only for an image with exports.
bool ReadLeafReach(const Image& image, const Headers& h, ImageNames& out) {
    out.leafReach.assign(out.exportRvas.size(), static_cast<uint8_t>(kLeafNameReach + 1));
    uint32_t dirRva = 0, dirSize = 0;
    if (out.exportRvas.empty() || !Directory(image, h, kExceptionDirectory, dirRva, dirSize)) return true;
    const uint32_t count = std::min(dirSize / 12, kMaxUnwindEntries);  // RUNTIME_FUNCTION: begin, end, unwind
    uint32_t piece[kUnwindEntriesPerRead * 3];
    for (uint32_t first = 0; first < count; first += kUnwindEntriesPerRead) {
        const uint32_t n = std::min(count - first, kUnwindEntriesPerRead);
        if (!image.Read(uint64_t{dirRva} + uint64_t{first} * 12, piece, n * 12ull)) return false;
        for (uint32_t i = 0; i < n; ++i) {
            // Only the export just below an entry's start can be named past it (ExportNameAt).
            const uint32_t begin = piece[i * 3];
            auto above = std::lower_bound(out.exportRvas.begin(), out.exportRvas.end(), begin);
            if (above == out.exportRvas.begin()) continue;
            const std::size_t e = static_cast<std::size_t>(above - out.exportRvas.begin()) - 1;
            const uint32_t distance = begin - out.exportRvas[e];
            if (distance < out.leafReach[e]) out.leafReach[e] = static_cast<uint8_t>(distance);
        }
    }
    return true;
}

}  // namespace

bool ReadImageIdentity(const ImageReader& reader, uint32_t* sizeOfImage, uint32_t* timeDateStamp) {
    Image image(reader);
    Headers h;
    if (!ReadHeaders(image, h)) return false;
    *sizeOfImage = h.sizeOfImage;
    *timeDateStamp = h.timeDateStamp;
    return true;
}

bool ReadImageNames(const ImageReader& reader, ImageNames& out) {
    out = ImageNames{};
    Image image(reader);
    Headers h;
    if (!ReadHeaders(image, h)) return false;
    out.sizeOfImage = h.sizeOfImage;
    out.timeDateStamp = h.timeDateStamp;
    image.Limit(h.sizeOfImage);
    std::vector<CodeRange> code;
    return ReadCodeRanges(image, h, code) && ReadCodeExports(image, h, code, out) && ReadLeafReach(image, h, out);
}

ExportHit ExportNameAt(const ImageNames& names, uint32_t rva, const uint32_t* unwindBegin) {
    const auto& rvas = names.exportRvas;
    auto above = std::upper_bound(rvas.begin(), rvas.end(), rva);
    if (above == rvas.begin()) return {};
    const std::size_t i = static_cast<std::size_t>(above - rvas.begin()) - 1;
    const uint32_t start = rvas[i];
    if (unwindBegin) {
        if (*unwindBegin != start) return {};
    } else {
        // Too far past the export, or an unwind entry starts in between.
        if (rva - start > kLeafNameReach || names.leafReach[i] <= rva - start) return {};
    }
    return {names.nameText.c_str() + names.nameOffsets[i], rva - start};
}

}  // namespace hw::platform
