// Names from export tables: a small x64 image built in memory, the naming rules on it, and the
// report's text with names, waits and code outside any module.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/export_names.h"
#include "sampler/hitch_report.h"

namespace hw {
using namespace platform;

namespace {

// A mapped image: code at 0x1000..0x2000, read-only data (and the export table) at 0x2000..0x3000.
//   0x1100  NtWaitForSingleObject and its alias ZwWaitForSingleObject (a leaf, no unwind entry)
//   0x1200  LeafA; an unwind entry starts at 0x1220 (an unexported function)
//   0x1300  Func, unwind entry 0x1300..0x1380; Inner is exported from inside it at 0x1340
//   0x2800  DataThing (data, not code); Forwarded is a forwarder ("other.Thing")
class FakeImage {
  public:
    FakeImage() : bytes(0x3000, 0) {
        Put16(0, 0x5a4d);
        Put32(0x3c, 0x80);
        Put32(0x80, 0x00004550);
        Put16(0x84, 0x8664);
        Put16(0x86, 2);            // sections
        Put32(0x88, 0x5eed);       // time stamp
        Put16(0x94, 240);          // optional header size
        const uint32_t opt = 0x98;
        Put16(opt, 0x20b);
        Put32(opt + 56, 0x3000);   // SizeOfImage
        Put32(opt + 108, 16);
        Put32(opt + 112, 0x2000);  // export directory
        Put32(opt + 116, 0x200);
        Put32(opt + 112 + 3 * 8, 0x2400);  // exception directory: two entries
        Put32(opt + 116 + 3 * 8, 24);
        Section(opt + 240, 0x1000, 0x1000, 0x60000020);
        Section(opt + 280, 0x2000, 0x1000, 0x40000040);
        struct Export {
            const char* name;
            uint32_t rva;
        };
        const Export exports[] = {{"ZwWaitForSingleObject", 0x1100}, {"NtWaitForSingleObject", 0x1100},
                                  {"LeafA", 0x1200},          {"Func", 0x1300},
                                  {"Inner", 0x1340},          {"DataThing", 0x2800},
                                  {"Forwarded", 0x2180}};
        const uint32_t n = sizeof exports / sizeof exports[0];
        Put32(0x2000 + 20, n);
        Put32(0x2000 + 24, n);
        Put32(0x2000 + 28, 0x2040);  // functions
        Put32(0x2000 + 32, 0x2080);  // names
        Put32(0x2000 + 36, 0x20c0);  // ordinals
        uint32_t text = 0x2100;
        for (uint32_t i = 0; i < n; ++i) {
            Put32(0x2040 + i * 4, exports[i].rva);
            Put32(0x2080 + i * 4, text);
            Put16(0x20c0 + i * 2, static_cast<uint16_t>(i));
            std::memcpy(&bytes[text], exports[i].name, std::strlen(exports[i].name) + 1);
            text += static_cast<uint32_t>(std::strlen(exports[i].name)) + 1;
        }
        std::memcpy(&bytes[0x2180], "other.Thing", 12);
        Put32(0x2400, 0x1300);
        Put32(0x2404, 0x1380);
        Put32(0x240c, 0x1220);
        Put32(0x2410, 0x1260);
    }
    ImageReader Reader() {
        return {this, bytes.data(), [](void* self, const uint8_t* at, std::size_t size) {
                    auto& image = *static_cast<FakeImage*>(self);
                    const auto offset = static_cast<std::size_t>(at - image.bytes.data());
                    return !(offset < image.unreadableEnd && offset + size > image.unreadableStart) &&
                           offset + size <= image.bytes.size();
                }};
    }
    void Put16(std::size_t at, uint16_t v) { std::memcpy(&bytes[at], &v, 2); }
    void Put32(std::size_t at, uint32_t v) { std::memcpy(&bytes[at], &v, 4); }
    void Section(std::size_t at, uint32_t va, uint32_t size, uint32_t characteristics) {
        Put32(at + 8, size);
        Put32(at + 12, va);
        Put32(at + 36, characteristics);
    }
    std::vector<uint8_t> bytes;
    std::size_t unreadableStart = 0, unreadableEnd = 0;
};

std::string NameAt(const ImageNames& names, uint32_t rva, std::optional<uint32_t> unwindBegin) {
    ExportHit hit = ExportNameAt(names, rva, unwindBegin ? &*unwindBegin : nullptr);
    return hit.name ? std::string(hit.name) + "+" + std::to_string(hit.offset) : "";
}

TEST(ExportNames, NamesOnlyWhereTheExportIsTheFunctionsStart) {
    FakeImage image;
    ImageNames names;
    ASSERT_TRUE(ReadImageNames(image.Reader(), names));
    std::vector<std::string> named;
    for (uint32_t at : names.nameOffsets) named.emplace_back(names.nameText.c_str() + at);
    EXPECT_EQ(named, (std::vector<std::string>{"NtWaitForSingleObject", "LeafA", "Func", "Inner"}));
    EXPECT_EQ(names.timeDateStamp, 0x5eedu);
    struct Case {
        uint32_t rva;
        std::optional<uint32_t> unwindBegin;
        std::string name;
    } cases[] = {
        {0x1114, {}, "NtWaitForSingleObject+20"},  // a wait stub: leaf, close past its export
        {0x1100, {}, "NtWaitForSingleObject+0"},
        {0x1140, {}, "NtWaitForSingleObject+64"},
        {0x1141, {}, ""},                          // too far past a leaf's export to be sure
        {0x1210, {}, "LeafA+16"},
        {0x1228, {}, ""},                          // an unwind entry starts in between
        {0x121f, {}, "LeafA+31"},                  // the last byte before the next entry starts
        {0x1220, {}, ""},                          // exactly where the next entry starts: its code
        {0x1310, 0x1300u, "Func+16"},
        {0x1350, 0x1300u, ""},                     // Inner is nearer but is not the function's start
        {0x1230, 0x1220u, ""},                     // the function has no export
        {0x10f0, {}, ""},                          // below every export
        {0x2810, {}, ""},                          // data exports name nothing
    };
    for (const Case& c : cases) EXPECT_EQ(NameAt(names, c.rva, c.unwindBegin), c.name) << std::hex << c.rva;
}

// A large executable's unwind table is read in pieces: the entry that ends LeafA's reach comes last,
// after thousands that start far from any export, and must still count.
TEST(ExportNames, AnUnwindEntryInTheTablesLastPieceStillEndsALeafsReach) {
    FakeImage image;
    const uint32_t count = 5000;
    const uint32_t table = 0x3000;
    image.bytes.resize(table + count * 12, 0);
    image.Put32(0x98 + 56, static_cast<uint32_t>(image.bytes.size()));  // SizeOfImage
    image.Put32(0x98 + 112 + 3 * 8, table);
    image.Put32(0x98 + 116 + 3 * 8, count * 12);
    for (uint32_t i = 0; i + 1 < count; ++i) image.Put32(table + i * 12, 0x1800 + i % 0x700);
    image.Put32(table + (count - 1) * 12, 0x1220);
    ImageNames names;
    ASSERT_TRUE(ReadImageNames(image.Reader(), names));
    EXPECT_EQ(NameAt(names, 0x1210, {}), "LeafA+16");
    EXPECT_EQ(NameAt(names, 0x1228, {}), "");
    EXPECT_EQ(NameAt(names, 0x1114, {}), "NtWaitForSingleObject+20");
    // Without the entry the same address is LeafA's.
    image.Put32(table + (count - 1) * 12, 0x1f00);
    ASSERT_TRUE(ReadImageNames(image.Reader(), names));
    EXPECT_EQ(NameAt(names, 0x1228, {}), "LeafA+40");
}

TEST(ExportNames, RefusesWhatIsNotAReadableImage) {
    {
        FakeImage image;
        image.unreadableStart = 0x2040;  // the export table's function list
        image.unreadableEnd = 0x2044;
        ImageNames names;
        EXPECT_FALSE(ReadImageNames(image.Reader(), names));
    }
    {
        FakeImage image;
        image.Put16(0x98, 0x10b);  // a 32-bit image
        ImageNames names;
        EXPECT_FALSE(ReadImageNames(image.Reader(), names));
    }
    {
        FakeImage image;
        image.Put32(0x2000 + 28, 0x2ffc);  // the function list runs past the image's end
        ImageNames names;
        EXPECT_FALSE(ReadImageNames(image.Reader(), names));
    }
    {
        FakeImage image;
        std::memcpy(&image.bytes[0x2100 + 22], "Bad\x1bName", 9);  // control bytes become '?'
        ImageNames names;
        ASSERT_TRUE(ReadImageNames(image.Reader(), names));
        EXPECT_STREQ(names.nameText.c_str(), "Bad?Name");
    }
}

// The image above mapped at 0x10000000 as ntdll.dll; nothing else is a module.
FakeImage& MappedImage() {
    static FakeImage image;
    return image;
}
ImageNames& MappedNames() {
    static ImageNames names = [] {
        ImageNames n;
        ReadImageNames(MappedImage().Reader(), n);
        return n;
    }();
    return names;
}
constexpr uint64_t kBase = 0x10000000;
const SymbolSource kImageSymbols{
    nullptr,
    [](void*, uint64_t address, uint64_t* start) {
        if (address >= kBase + 0x1300 && address < kBase + 0x1380) *start = kBase + 0x1300;
        return address >= kBase + 0x1300 && address < kBase + 0x1380;
    },
    [](void*, uint64_t address, uint64_t* base, std::u16string* path) {
        if (address < kBase || address >= kBase + 0x3000) return false;
        *base = kBase;
        *path = u"C:\\windows\\system32\\ntdll.dll";
        return true;
    },
    [](void*, uint64_t base, uint32_t rva, const uint32_t* unwindBegin, std::string* name, uint32_t* offset) {
        if (base != kBase) return false;
        ExportHit hit = ExportNameAt(MappedNames(), rva, unwindBegin);
        if (hit.name) *name = hit.name, *offset = hit.offset;
        return hit.name != nullptr;
    }};

TEST(ExportNames, ReportTextKeepsModuleOffsetAndAddsTheName) {
    EXPECT_EQ(SymbolizeAddress(kImageSymbols, kBase + 0x1114), "ntdll.dll+0x1114 (NtWaitForSingleObject+0x14)");
    EXPECT_EQ(SymbolizeAddress(kImageSymbols, kBase + 0x1114, true),
              "ntdll.dll+0x1114 (NtWaitForSingleObject+0x14, waiting)");
    EXPECT_EQ(SymbolizeAddress(kImageSymbols, kBase + 0x1300), "ntdll.dll+0x1300 (Func)");
    EXPECT_EQ(SymbolizeAddress(kImageSymbols, kBase + 0x1350), "ntdll.dll+0x1350");
    EXPECT_EQ(SymbolizeAddress(kImageSymbols, 0x7bc4d2a1), "0x7bc4d2a1 (no module)");

    // A game thread waiting in 3 of 4 samples: the wait is named and marked in both lists.
    TrackedThread t;
    t.label = "render thread";
    for (uint64_t top : {kBase + 0x1114, kBase + 0x1114, kBase + 0x1114, kBase + 0x1310}) {
        StackSample s;
        s.addresses[0] = top;
        s.addresses[1] = kBase + 0x1320;
        s.depth = 2;
        t.samples.push_back(s);
    }
    t.sampleCount = 4;
    const std::vector<WaitRange> waits{{kBase + 0x1100, kBase + 0x1120}};
    EXPECT_EQ(FormatThreadSection(t, kImageSymbols, &waits),
              "      render thread, 4 samples\n"
              "        self: ntdll.dll+0x1114 (NtWaitForSingleObject+0x14, waiting) 75%, ntdll.dll+0x1300 (Func) 25%,\n"
              "        inclusive: ntdll.dll+0x1300 (Func) 100%, ntdll.dll+0x1114 (NtWaitForSingleObject+0x14, waiting) 75%,\n");
}

}  // namespace
}  // namespace hw
