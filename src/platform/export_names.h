#pragma once
// Names for code addresses from the export tables of the images mapped in the process. A name is
// given only where it cannot be a guess: the export must be the start of the address's function.
#include <cstdint>
#include <string>
#include <vector>

namespace hw::platform {

// Where an image's bytes may be read: the image is mapped at base, and Readable says whether
// [base + rva, base + rva + size) may be read (a mapped image can hold pages that cannot).
struct ImageReader {
    void* context = nullptr;
    const uint8_t* base = nullptr;
    bool (*readable)(void* context, const uint8_t* address, std::size_t size) = nullptr;
};

// One image's code exports, ascending by offset from the base, with their names and how far past
// each a leaf may lie before an unwind entry starts (at most kLeafNameReach + 1).
struct ImageNames {
    uint32_t sizeOfImage = 0;
    uint32_t timeDateStamp = 0;  // with the size, tells a reloaded image at the same base
    std::vector<uint32_t> exportRvas;
    std::vector<uint32_t> nameOffsets;  // parallel to exportRvas: where each name starts in nameText
    std::string nameText;               // the names, each ended by a zero byte
    std::vector<uint8_t> leafReach;     // parallel to exportRvas
};

// Reads a mapped x64 image (PE32+): its exports that lie in executable sections (forwarders and
// data left out; of several names for one address the first in byte order) and, where it has any,
// the unwind entries that start just past them. False when the image is not one or a part of it
// cannot be read.
bool ReadImageNames(const ImageReader& image, ImageNames& out);

// The image's size and time stamp from its headers, to check a cached ImageNames; false if unreadable.
bool ReadImageIdentity(const ImageReader& image, uint32_t* sizeOfImage, uint32_t* timeDateStamp);

// How far past an export, with no unwind entry, an address may lie and still be named after it: the
// system-call stubs that waiting threads sit in are shorter.
inline constexpr uint32_t kLeafNameReach = 64;

struct ExportHit {
    const char* name = nullptr;  // null: no name; else within the ImageNames
    uint32_t offset = 0;                // address - export
};

// The export that names rva: the nearest at or below it. With an unwind entry (unwindBegin set) it
// must be that entry's begin; without, rva may lie at most kLeafNameReach past it, with no unwind
// entry starting in between.
ExportHit ExportNameAt(const ImageNames& names, uint32_t rva, const uint32_t* unwindBegin);

}  // namespace hw::platform
