#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/module_cache.h"
#include "platform/text.h"

namespace hw::platform {
namespace {

TEST(ModuleLabel, FileNameOrTheFolderOfAVersionedFile) {
    std::string e31;  // 31 two-byte characters: what 63 bytes hold of a longer run of them
    for (int i = 0; i < 31; ++i) e31 += "\xc3\xa9";
    struct Case {
        std::u16string path;
        std::string label;
        std::size_t fileBytes = kModuleLabelBytes;
        std::size_t folderBytes = kModuleFolderLabelBytes;
    };
    const Case cases[] = {
        {u"C:\\Games\\QVL\\Binaries\\Win64\\game.exe", "game.exe"},
        {u"C:\\A\\B\\C\\D\\1x.dll", "B"},
        {u"C:\\B\\C\\D\\1x.dll", "B"},
        {u"C:\\C\\D\\1x.dll", "1x.dll"},  // three backslashes keep the file name
        {u"\\A\\B\\9.dll", "A"},          // a backslash at the very start ends the search there
        {u"C:\\A\\B\\C\\D\\x1.dll", "x1.dll"},
        {u"game.exe", "game.exe"},
        {u"", ""},
        {u"C:\\A\\" + std::u16string(120, u'x') + u".dll", std::string(95, 'x')},
        {u"C:\\" + std::u16string(80, u'\u00e9') + u"\\C\\D\\1.dll", e31},
        // The enumeration trace's shorter limits.
        {u"C:\\A\\" + std::u16string(80, u'm') + u".dll", std::string(47, 'm'), 47, 47},
        {u"C:\\" + std::u16string(80, u'v') + u"\\C\\D\\1.dll", std::string(47, 'v'), 47, 47},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ModuleLabel(c.path, c.fileBytes, c.folderBytes), c.label) << Utf16ToUtf8(c.path);
}

// The loader, standing in: two modules and a count of the lookups asked of it.
struct FakeLoader {
    static inline std::atomic<int> lookups{0};
    static inline bool sized = true;
    static bool Query(uint64_t address, ModuleRecord* out) {
        ++lookups;
        const ModuleRecord modules[] = {{0x140000000ull, 0x200000, u"C:\\G\\game.exe"},
                                        {0x7ffa10000000ull, 0x80000, u"C:\\windows\\system32\\ntdll.dll"}};
        for (const ModuleRecord& m : modules)
            if (address - m.base < m.size) {
                *out = m;
                if (!sized) out->size = 0;
                return true;
            }
        return false;
    }
};

class ModuleCacheTest : public ::testing::Test {
  protected:
    void SetUp() override {
        FakeLoader::lookups = 0;
        FakeLoader::sized = true;
    }
    ModuleCache cache{&FakeLoader::Query};
};

TEST_F(ModuleCacheTest, AddressesOfOneModuleCostOneLookup) {
    ModuleRecord m;
    for (uint64_t a : {0x140000000ull, 0x140001234ull, 0x1401fffffull}) {
        ASSERT_TRUE(cache.Find(a, &m));
        EXPECT_EQ(m.base, 0x140000000ull);
        EXPECT_EQ(m.path, u"C:\\G\\game.exe");
    }
    ASSERT_TRUE(cache.Find(0x7ffa10000010ull, &m));
    EXPECT_EQ(m.path, u"C:\\windows\\system32\\ntdll.dll");
    ASSERT_TRUE(cache.Find(0x140000010ull, &m));
    EXPECT_EQ(m.base, 0x140000000ull);
    EXPECT_EQ(FakeLoader::lookups, 2);
    EXPECT_EQ(cache.RangeCount(), 2u);
}

// The trace's cache is asked from any game thread while another forgets: every answer stays right.
// Also the ground for ThreadSanitizer.
TEST_F(ModuleCacheTest, ThreadsFindWhileRangesAreForgotten) {
    std::atomic<int> wrong{0};
    std::atomic<bool> stop{false};
    std::thread forgetter([&] {
        while (!stop.load()) {
            cache.ForgetRanges();
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> finders;
    for (int t = 0; t < 4; ++t)
        finders.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                const bool exe = (i + t) % 2 == 0;
                const uint64_t address = exe ? 0x140000000ull + static_cast<uint64_t>(i) * 16
                                             : 0x7ffa10000000ull + static_cast<uint64_t>(i) * 8;
                ModuleRecord m;
                if (!cache.Find(address, &m) || m.base != (exe ? 0x140000000ull : 0x7ffa10000000ull) ||
                    m.path.empty())
                    ++wrong;
            }
        });
    for (std::thread& f : finders) f.join();
    stop = true;
    forgetter.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_LE(cache.RangeCount(), 2u);
}

TEST_F(ModuleCacheTest, OutsideEveryModuleAndAtZeroNothingIsKept) {
    ModuleRecord m;
    EXPECT_FALSE(cache.Find(0x140200000ull, &m));  // one past the executable's end
    EXPECT_FALSE(cache.Find(0x140200000ull, &m));
    EXPECT_EQ(FakeLoader::lookups, 2);  // asked again: code may be mapped there later
    EXPECT_FALSE(cache.Find(0, &m));
    EXPECT_EQ(FakeLoader::lookups, 2);  // 0 is never asked (the loader would name the executable)
    EXPECT_EQ(cache.RangeCount(), 0u);
}

TEST_F(ModuleCacheTest, ForgottenRangesAndUnsizedModulesAreAskedAgain) {
    ModuleRecord m;
    ASSERT_TRUE(cache.Find(0x140000010ull, &m));
    cache.ForgetRanges();
    ASSERT_TRUE(cache.Find(0x140000020ull, &m));
    EXPECT_EQ(FakeLoader::lookups, 2);

    cache.ForgetRanges();
    FakeLoader::sized = false;  // its extent unknown: the answer holds for the address asked only
    ASSERT_TRUE(cache.Find(0x140000010ull, &m));
    EXPECT_EQ(m.base, 0x140000000ull);
    ASSERT_TRUE(cache.Find(0x140000010ull, &m));
    EXPECT_EQ(FakeLoader::lookups, 4);
    EXPECT_EQ(cache.RangeCount(), 0u);
}

TEST(ModuleCache, NativelyNoModuleAndNoExportName) {
    ModuleCache cache;
    ModuleRecord m;
    std::string name;
    uint32_t offset = 0;
    EXPECT_FALSE(cache.Find(reinterpret_cast<uintptr_t>(&ModuleLabel), &m));
    EXPECT_FALSE(cache.ExportName(0x140000000ull, 0x10, nullptr, &name, &offset));
}

}  // namespace
}  // namespace hw::platform
