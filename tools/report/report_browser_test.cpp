// The report page opened in headless Chromium: it loads without console errors, its charts are
// drawn (counted in the page and in a screenshot), log text stays text, and the figures on the
// page are the ones the tool printed. Skipped where chromium is not installed.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#ifdef HW_REPORT_PNG_CHECK
#include <zlib.h>
#endif

namespace {

namespace fs = std::filesystem;

// Asks the shell's command -v for each name in turn and returns the first path it prints. An empty
// result means neither name was found, and SetUp turns that into a skipped test. Only the first
// line of output is read, up to 511 characters.
std::string FindChromium() {
    for (const char* name : {"chromium", "chromium-browser"}) {
        std::string cmd = std::string("command -v ") + name + " 2>/dev/null";
        FILE* p = popen(cmd.c_str(), "r");
        char buf[512] = {};
        // A failed popen and a command that prints nothing both end as an empty path, so the loop
        // goes on to the next name. The line ending is stripped afterwards because the path is
        // later put inside quotes in a command line.
        std::string path = p && fgets(buf, sizeof buf, p) ? buf : "";
        if (p) pclose(p);
        while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
        if (!path.empty()) return path;
    }
    return "";
}

// What Shell hands back. The status stays -1 when the command could not be started or did not exit
// normally, for example when a signal ended it, so a comparison with 0 covers those cases too.
struct Ran {
    int status = -1;
    std::string out;
};

// Runs a shell command; its stdout comes back, stderr goes where the command sends it.
Ran Shell(const std::string& command) {
    Ran r;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return r;
    char buf[65536];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    // pclose waits for the command to end, so files it wrote can be read once Shell has returned.
    // Its raw result has to go through the wait macros before it is an exit code.
    int raw = pclose(p);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

// Reads the whole file unchanged, CR characters included. A file that cannot be opened gives an
// empty string, so callers notice a missing screenshot by its size.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    // The temporary stream is flushed and closed at the end of this statement, so the tool or
    // browser started next sees the complete file.
    std::ofstream(path, std::ios::binary) << bytes;
}

// A run written the way the game writes it: CRLF lines, a hitch line for every frame of 40 ms or
// more, and for some of them a report, one holding markup that must stay text.
void WriteRun(const fs::path& dir, const std::string& stem, int frames, double base, uint32_t seed) {
    std::string csv = "frame,wall_seconds_of_day,frame_ms\r\n";
    std::string log = "[20:00:00.000] Hitchwarden started\r\n";
    double wall = 72000.5;
    uint32_t state = seed;
    // A linear congruential generator: the unsigned arithmetic wraps by definition, and the shift
    // drops the low bits, which vary least. The same seed gives the same run each time, so pixel
    // counts and figures can be repeated.
    auto next = [&state] { return (state = state * 1664525u + 1013904223u) >> 8; };
    for (int i = 1; i <= frames; ++i) {
        double ms = base + static_cast<double>(next() % 3000) / 1000.0;
        if (next() % 100 == 0) ms += 8.0;
        if (i % 4000 == 0) ms = 45.0 + i / 1000.0;
        wall += ms / 1000.0;
        char row[96];
        std::snprintf(row, sizeof row, "%d,%.3f,%.3f\r\n", i, wall, ms);
        csv += row;
        if (ms >= 40.0) {
            char line[160];
            // The clock is rebuilt from the seconds since 20:00:00, which is 72000 seconds into
            // the day. The hour is fixed text, so a run has to stay shorter than an hour; 30000
            // frames last a little over eight minutes.
            std::snprintf(line, sizeof line, "[20:%02d:%06.3f] HITCH %.1f ms (frame %d)\r\n",
                          static_cast<int>(wall - 72000) / 60, std::fmod(wall - 72000, 60.0), ms, i);
            log += line;
            if (i % 8000 == 0) {
                std::snprintf(line, sizeof line, "    where the time went in the %.1f ms frame (sampled after 20 ms):\r\n", ms);
                log += line;
                // If the page inserted this text as markup, the image would fail to load and its
                // handler would set an attribute on the html element. CheckPage looks for that
                // attribute.
                log += "      game thread, 20 samples\r\n"
                       "        self: <img src=x onerror=\"document.documentElement.dataset.hwInjected=1\"> 50%,\r\n";
            }
        }
    }
    WriteFile(dir / (stem + ".csv"), csv);
    WriteFile(dir / (stem + ".log"), log);
}

// Turns entities back into characters so that page text can be compared with terminal text. The
// ampersand comes last: "&amp;lt;" has to become "&lt;", and with the ampersand first it would be
// decoded twice into "<". Moving on by one after each replacement keeps the new character from
// being scanned again.
std::string Unescape(std::string s) {
    const std::pair<const char*, const char*> entities[] = {{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}};
    for (auto [from, to] : entities)
        for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += 1) s.replace(at, std::strlen(from), to);
    return s;
}

// The figures table of the page: label -> the texts of the cells after it.
std::map<std::string, std::vector<std::string>> PageFigures(const std::string& dom) {
    std::map<std::string, std::vector<std::string>> rows;
    std::size_t at = dom.find("id=\"figures\"");
    std::size_t end = dom.find("</table>", at);
    while (at != std::string::npos && (at = dom.find("<tr data-fig=", at)) < end) {
        std::size_t rowEnd = dom.find("</tr>", at);
        std::size_t th = dom.find("<th>", at) + 4;
        std::string label = Unescape(dom.substr(th, dom.find("</th>", th) - th));
        std::vector<std::string>& cells = rows[label];
        // Searching for "<td" without the closing bracket also finds cells that carry attributes.
        // The comparison with rowEnd stops at the end of this row, and also when no further cell
        // exists, since npos is larger than any position.
        for (std::size_t td = dom.find("<td", at); td < rowEnd; td = dom.find("<td", td + 1)) {
            std::size_t open = dom.find('>', td) + 1;
            std::string cell = dom.substr(open, dom.find("</td>", open) - open);
            // The verdict is a span inside the change cell; the terminal prints it as its own column.
            for (std::size_t tag; (tag = cell.find('<')) != std::string::npos;) cell.erase(tag, cell.find('>', tag) - tag + 1);
            cells.push_back(Unescape(cell));
        }
        // Continuing from the end of the row is what moves the outer loop forward; otherwise it
        // would find the same row again.
        at = rowEnd;
    }
    return rows;
}

// The tool's printed figure lines: two-space indent, columns apart by two or more blanks.
std::vector<std::vector<std::string>> PrintedColumns(const std::string& out) {
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("  ", 0) != 0) continue;
        std::vector<std::string> cols;
        std::size_t at = line.find_first_not_of(' ');
        while (at != std::string::npos) {
            std::size_t gap = line.find("  ", at);
            cols.push_back(line.substr(at, gap == std::string::npos ? std::string::npos : gap - at));
            at = gap == std::string::npos ? gap : line.find_first_not_of(' ', gap);
        }
        // The page has the verdict in the same cell as the change, so the two printed columns are
        // joined with one blank: "+5%" and "better" become "+5% better". More than two columns are
        // required so that the label is never the one merged into.
        if (cols.size() > 2 && (cols.back() == "better" || cols.back() == "worse")) {
            cols[cols.size() - 2] += " " + cols.back();
            cols.pop_back();
        }
        lines.push_back(cols);
    }
    return lines;
}

// Reads an attribute of the opening html tag only, where the page script leaves its results.
// "<missing>" keeps an absent attribute apart from an empty one: data-hw-errors must be there and
// be empty. The blank in front of the name prevents a match on the tail of a longer attribute
// name.
std::string Attribute(const std::string& dom, const std::string& name) {
    std::size_t html = dom.find("<html");
    std::size_t close = dom.find('>', html);
    std::size_t at = dom.find(" " + name + "=\"", html);
    if (at == std::string::npos || at > close) return "<missing>";
    // Skips the leading blank, the name, the equals sign and the opening quote: the name's length
    // plus three.
    at += name.size() + 3;
    return dom.substr(at, dom.find('"', at) - at);
}

#ifdef HW_REPORT_PNG_CHECK
// Reads a big-endian number. Each byte goes through unsigned char first, because a plain char may
// be signed and a byte of 0x80 or more would then spread its sign over the upper bits. The caller
// makes sure that four bytes are there.
uint32_t Be32(const std::string& s, std::size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(s[at])) << 24 | static_cast<unsigned char>(s[at + 1]) << 16 |
           static_cast<unsigned char>(s[at + 2]) << 8 | static_cast<unsigned char>(s[at + 3]);
}

// Pixels of the screenshot within a small distance of the colour: the plot's line colour is used
// nowhere else in quantity, so thousands of them mean the plot was drawn.
long CountColour(const std::string& png, int r, int g, int b) {
    // 33 bytes cover the 8-byte signature and the complete header chunk, so the fixed offsets read
    // below are within the string.
    if (png.size() < 33 || png.compare(1, 3, "PNG") != 0) return -1;
    uint32_t width = Be32(png, 16), height = Be32(png, 20);
    int depth = static_cast<unsigned char>(png[24]), type = static_cast<unsigned char>(png[25]);
    if (depth != 8 || (type != 2 && type != 6) || png[28] != 0) return -2;
    std::size_t bpp = type == 6 ? 4 : 3;
    std::string idat;
    // The compressed image may be split over several IDAT chunks that form one zlib stream, so
    // they are joined before decompression. Each step passes the chunk's data plus 12 bytes for
    // its length, type and checksum.
    for (std::size_t at = 8; at + 8 <= png.size();) {
        uint32_t len = Be32(png, at);
        if (png.compare(at + 4, 4, "IDAT") == 0) idat += png.substr(at + 8, len);
        at += 12 + len;
    }
    std::size_t stride = width * bpp;
    // Every row is stored with one filter byte in front of its pixels, hence stride + 1.
    std::vector<unsigned char> raw(height * (stride + 1));
    uLongf rawSize = raw.size();
    if (uncompress(raw.data(), &rawSize, reinterpret_cast<const Bytef*>(idat.data()), idat.size()) != Z_OK) return -3;
    // The row above the first one counts as all zeros. After each swap cur holds an old row, which
    // does no harm: every byte is overwritten before it is read as a left neighbour.
    std::vector<unsigned char> prev(stride, 0), cur(stride);
    long count = 0;
    for (uint32_t y = 0; y < height; ++y) {
        const unsigned char* line = &raw[y * (stride + 1)];
        for (std::size_t x = 0; x < stride; ++x) {
            // Undoes the row's filter. The prediction uses the byte one pixel to the left, the one
            // above and the one above left, all already decoded, so rows and bytes must be handled
            // in order. Left neighbours count as zero in the first pixel.
            int a = x >= bpp ? cur[x - bpp] : 0, up = prev[x], c = x >= bpp ? prev[x - bpp] : 0;
            int p = a + up - c, pa = std::abs(p - a), pb = std::abs(p - up), pc = std::abs(p - c);
            int pred = line[0] == 1 ? a : line[0] == 2 ? up : line[0] == 3 ? (a + up) / 2
                     : line[0] == 4 ? (pa <= pb && pa <= pc ? a : pb <= pc ? up : c) : 0;
            // The sum is meant to wrap at 256, which the cast does: 250 + 10 gives 4.
            cur[x] = static_cast<unsigned char>(line[1 + x] + pred);
        }
        // The distance is the sum of the three channel differences; alpha is ignored. For the
        // colour 76, 201, 240 a pixel of 86, 190, 220 is 10 + 11 + 20 = 41 away and counts, which
        // lets slightly blended line edges in.
        for (std::size_t x = 0; x < stride; x += bpp)
            count += std::abs(cur[x] - r) + std::abs(cur[x + 1] - g) + std::abs(cur[x + 2] - b) < 60;
        prev.swap(cur);
    }
    return count;
}
#endif

// Each test writes its input into dir_, and CheckPage then runs the tool there, opens the page and
// leaves dom.html behind for the test's own checks. Input has to be written before CheckPage, and
// dom.html read after it.
class ReportBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        chromium_ = FindChromium();
        // A skip inside SetUp also keeps the test body from running, so no test starts with an
        // empty browser path.
        if (chromium_.empty()) GTEST_SKIP() << "chromium is not installed (apt-get install chromium): the report page was not opened in a browser";
        // The directory is named after the test, so tests do not share files. Clearing it first
        // means that a report or screenshot left by an earlier run cannot satisfy a check.
        dir_ = fs::path(HW_REPORT_TEST_DIR) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }

    // Opens report.html from dir_ and returns what the browser prints, which is the DOM when mode
    // asks for it. The hash is appended to the file address as given, with its leading "#". A
    // failed start or a timeout is recorded as a test failure, but the output is still returned,
    // so the caller's checks run on whatever came out.
    std::string Chromium(const std::string& mode, const std::string& window, const std::string& errFile,
                         const std::string& hash = "") {
        fs::path profile = dir_ / "profile";
        // A new profile for each start, so that no state stored by an earlier page load can
        // influence this one.
        fs::remove_all(profile);
        fs::create_directories(profile);
        // Logging goes to stderr and from there into errFile, which keeps stdout pure HTML and
        // gives CheckPage the console lines to search. The virtual time budget lets the page's
        // scripts and timers run before the dump is taken; the outer timeout ends a browser that
        // hangs after two minutes.
        std::string cmd = "cd '" + dir_.string() + "' && timeout 120 '" + chromium_ +
                          "' --headless --no-sandbox --disable-gpu --disable-quic --no-first-run "
                          "--disable-background-networking --disable-component-update --disable-sync "
                          "--hide-scrollbars --enable-logging=stderr --v=0 --virtual-time-budget=5000 --window-size=" +
                          window + " --user-data-dir='" + profile.string() + "' " + mode + " 'file://" +
                          (dir_ / "report.html").string() + hash + "' 2>'" + (dir_ / errFile).string() + "'";
        Ran r = Shell(cmd);
        EXPECT_EQ(r.status, 0) << cmd;
        return r.out;
    }

    // Runs the tool, opens the page, and checks everything the page owes its reader.
    void CheckPage(const std::string& toolArgs, std::vector<std::pair<int, int>> lineColours) {
        // Changing into dir_ lets toolArgs use bare file names and puts report.html where
        // Chromium() opens it. The printed output is kept for the comparison of figures below.
        Ran tool = Shell("cd '" + dir_.string() + "' && '" HW_REPORT_TOOL "' " + toolArgs + " -o report.html");
        ASSERT_EQ(tool.status, 0) << tool.out;

        // One start of the browser gives both the document after the scripts ran and the screenshot.
        std::string dom = Chromium("--dump-dom --screenshot='" + (dir_ / "report.png").string() + "'", "1400,640", "dom.err");
        WriteFile(dir_ / "dom.html", dom);
        std::string consoleLines;
        std::istringstream err(ReadFile(dir_ / "dom.err"));
        for (std::string line; std::getline(err, line);)
            if (line.find(":CONSOLE") != std::string::npos) consoleLines += line + "\n";
        EXPECT_EQ(consoleLines, "") << "the page wrote to the console";
        EXPECT_EQ(Attribute(dom, "data-hw-status"), "drawn");
        EXPECT_EQ(Attribute(dom, "data-hw-errors"), "");
        // The page's own count of drawn pixels. A missing attribute reads as "<missing>", which
        // atol turns into 0, so it fails here as well.
        EXPECT_GT(std::atol(Attribute(dom, "data-hw-plot-pixels").c_str()), 5000);
        EXPECT_GT(std::atol(Attribute(dom, "data-hw-hist-pixels").c_str()), 500);
        // The markup in the test logs sets dataset.hwInjected, which the browser shows as this
        // attribute. Its absence means the handler did not run.
        EXPECT_EQ(Attribute(dom, "data-hw-injected"), "<missing>") << "log text ran as markup";

        std::map<std::string, std::vector<std::string>> page = PageFigures(dom);
        EXPECT_EQ(page.size(), 16u);
        // Counting the matches matters: if the labels on the page and in the terminal drifted
        // apart, each line would be skipped and the loop would pass without comparing anything.
        int compared = 0;
        for (const std::vector<std::string>& cols : PrintedColumns(tool.out)) {
            auto row = page.find(cols[0]);
            if (row == page.end()) continue;
            ++compared;
            // Whole rows are compared, so an extra or missing column fails just as a different
            // value does.
            EXPECT_EQ(std::vector<std::string>(cols.begin() + 1, cols.end()), row->second) << cols[0];
        }
        EXPECT_EQ(compared, 16) << tool.out;

        std::string png = ReadFile(dir_ / "report.png");
        ASSERT_GT(png.size(), 20000u) << "screenshot missing or blank: " << (dir_ / "report.png");
#ifdef HW_REPORT_PNG_CHECK
        const int colours[][3] = {{0x4c, 0xc9, 0xf0}, {0xf4, 0xa2, 0x61}};
        for (auto [run, atLeast] : lineColours) {
            const int* c = colours[run];
            EXPECT_GT(CountColour(png, c[0], c[1], c[2]), atLeast) << "run " << run << " not drawn in " << (dir_ / "report.png");
        }
#else
        (void)lineColours;
        std::printf("zlib missing: the screenshot's pixels were not counted (the page's own count was)\n");
#endif
        std::printf("screenshot: %s\n", (dir_ / "report.png").c_str());
    }

    std::string chromium_;
    fs::path dir_;
};

TEST_F(ReportBrowser, OneRunWithItsLog) {
    // Seed and frame count are part of the expectations below: 30000 frames give seven hitches.
    WriteRun(dir_, "run", 30000, 15.0, 7);
    CheckPage("run.csv --log run.log", {{0, 3000}});
    std::string dom = ReadFile(dir_ / "dom.html");
    // Seven hitch lines (every 4000th frame), two of them with a report that stayed text.
    EXPECT_NE(dom.find("id=\"h0-6\""), std::string::npos);
    // Hitch ids hold the run and a position counted from zero, so h0-6 is the seventh and h0-7
    // would be an eighth.
    EXPECT_EQ(dom.find("id=\"h0-7\""), std::string::npos);
    // The browser writes the DOM out anew, and in text it escapes angle brackets and ampersands.
    // Finding "&lt;" here shows that the tag arrived as characters and not as an element.
    EXPECT_NE(dom.find("self: &lt;img src=x onerror="), std::string::npos);
}

TEST_F(ReportBrowser, TwoRunsCompared) {
    WriteRun(dir_, "before", 30000, 15.0, 7);
    // Frames start at 12 ms instead of 15, so the average frame is about 3 ms shorter and the
    // frame rate is clearly higher than the baseline's.
    WriteRun(dir_, "after", 26000, 12.0, 9);
    CheckPage("after.csv --log after.log --baseline before.csv --baseline-log before.log", {{0, 1500}, {1, 1500}});
    std::string dom = ReadFile(dir_ / "dom.html");
    EXPECT_NE(dom.find("id=\"hitches-1\""), std::string::npos);
    // The faster run is better than its baseline, on the page as in the terminal.
    EXPECT_NE(dom.find("<tr data-fig=\"avg_fps\" class=\"major\"><th>average fps</th><td class=\"num\" data-run=\"1\">"),
              std::string::npos);
    std::size_t fps = dom.find("data-fig=\"avg_fps\"");
    EXPECT_NE(dom.find("change better", fps), std::string::npos);
    // The search for the verdict could run on into a later row; requiring it before the row's end
    // ties it to the average fps.
    EXPECT_LT(dom.find("change better", fps), dom.find("</tr>", fps));
}

// A log whose reports read as the sampler writes them: the game thread busy in one of two functions,
// the render thread waiting, a worker busy. The summary, the words, sorting and the filter.
void WriteSampledRun(const fs::path& dir, int hitches, int framesBetween) {
    std::string csv = "frame,wall_seconds_of_day,frame_ms\n";
    std::string log = "[20:00:00.000] Hitchwarden started\n";
    double wall = 72000.0;
    int frame = 0;
    for (int h = 0; h < hitches; ++h) {
        for (int i = 0; i < framesBetween; ++i) {
            wall += 0.016;
            csv += std::to_string(++frame) + "," + std::to_string(wall) + ",16.000\n";
        }
        // 37 and 60 share no factor, so the first 60 hitches all differ. They begin 41, 78, 55,
        // 92, 69, 46, which is why sorting by time and sorting by frame time give different
        // orders.
        const double ms = 41.0 + (h * 37 % 60);  // not in time order
        wall += ms / 1000.0;
        char row[96], line[200];
        std::snprintf(row, sizeof row, "%d,%.3f,%.3f\n", ++frame, wall, ms);
        csv += row;
        std::snprintf(line, sizeof line, "[20:%02d:%06.3f] HITCH %.1f ms (frame %d)\n", static_cast<int>(wall - 72000) / 60,
                      std::fmod(wall - 72000, 60.0), ms, frame);
        log += line;
        std::snprintf(line, sizeof line, "    where the time went in the %.1f ms frame (sampled after 20 ms):\n", ms);
        log += line;
        // Every third hitch, starting with the first, blames LoadPackage and the others
        // GarbageCollect. With 12 hitches that is 4 against 8.
        const char* hot = h % 3 == 0 ? "game.exe+0x1200 (LoadPackage+0x20)" : "game.exe+0x3400 (GarbageCollect)";
        log += std::string("      game thread, 20 samples\n        self: ") + hot +
               " 60%, ntdll.dll+0xebe4 (NtWaitForSingleObject+0x14, waiting) 40%,\n"
               "        inclusive: game.exe+0x100 (Tick) 100%, " + hot + " 60%,\n"
               "      render thread, 20 samples\n"
               "        self: ntdll.dll+0xebe4 (NtWaitForSingleObject+0x14, waiting) 95%, 0x7bc01234 (no module) 5%,\n"
               "        inclusive: ntdll.dll+0xebe4 (NtWaitForSingleObject+0x14, waiting) 95%,\n"
               "      busiest other threads:\n"
               "        Worker <1>: busy in 4 of 5 samples: game.exe+0x5000 (Decompress) 4, kernel32.dll+0x10 3,\n"
               "          typical stack (4 of 4 busy samples): game.exe+0x5010 (Decompress+0x10) kernel32.dll+0x18\n";
    }
    csv += std::to_string(++frame) + "," + std::to_string(wall + 0.016) + ",16.000\n";
    WriteFile(dir / "frametimes.csv", csv);
    WriteFile(dir / "Hitchwarden.log", log + "[20:59:00.000] ---- 30 s | 1800 frames | avg 16.67 ms (60 fps) | median 16.66 | "
                                             "p99 18.20 | max 100.0 | hitches >= 40 ms: 12\n");
}

TEST_F(ReportBrowser, WhatTheHitchesHaveInCommon) {
    WriteSampledRun(dir_, 12, 200);
    CheckPage("frametimes.csv", {{0, 1500}});
    std::string dom = ReadFile(dir_ / "dom.html");
    EXPECT_EQ(Attribute(dom, "data-hw-hitch-line"), "40");
    // The summary: game thread busy 60% in two functions across reports, 40% waiting.
    std::size_t common = dom.find("id=\"common-0\"");
    ASSERT_NE(common, std::string::npos);
    // 12 reports of 20 samples each make 240.
    EXPECT_NE(dom.find("<h3>game thread <span class=\"muted\">240 samples in 12 reports</span></h3>", common), std::string::npos);
    // GarbageCollect has 60% in 8 of 12 reports, and 8 × 60 / 12 = 40% over all of them. The links
    // count from zero in the address and from one in the text, so the second hitch is h0-1 and #2.
    EXPECT_NE(dom.find("<td class=\"num\">40%</td><td><code>game.exe+0x3400 (GarbageCollect)</code><div class=\"in\">in 8 of 12 hitches: "
                       "<a href=\"#h0-1\">#2</a> <a href=\"#h0-2\">#3</a>", common), std::string::npos);
    EXPECT_NE(dom.find("<tr class=\"waiting\"><td class=\"num\">40%</td><td><code>ntdll.dll+0xebe4 (NtWaitForSingleObject+0x14, "
                       "waiting)</code>", common), std::string::npos);
    // 4 busy samples in each of 12 reports make 48. The thread's name contains angle brackets to
    // show that names are escaped as well.
    EXPECT_NE(dom.find("<h3>Worker &lt;1&gt; <span class=\"muted\">48 busy samples in 12 reports</span></h3>", common),
              std::string::npos);
    // One line in words for each hitch.
    EXPECT_NE(dom.find("<p class=\"words\">game thread busy in LoadPackage (60%); render thread waiting; busiest other "
                       "thread: Worker &lt;1&gt; (4 busy samples, in Decompress)</p>"),
              std::string::npos);
    EXPECT_NE(dom.find("(found next to the CSV)"), std::string::npos);
    EXPECT_NE(dom.find("id=\"notices\""), std::string::npos);
    EXPECT_NE(dom.find("Copyright (c) 2022 Leon Sorokin"), std::string::npos);

    // Sorted by frame time, at least 80 ms: the address carries the choice.
    std::string sorted = Chromium("--dump-dom", "1400,640", "sorted.err", "#sort=ms&min=80");
    std::size_t table = sorted.find("id=\"hitch-table-0\"");
    ASSERT_NE(table, std::string::npos);
    // The search starts a little before the id because the attribute may stand in front of it in
    // the same tag.
    EXPECT_NE(sorted.find("data-order=\"ms\"", table - 200), std::string::npos);
    std::vector<double> shown;
    // Collects the frame times of the visible rows in document order, so one comparison checks
    // both the sorting and the filter. Filtered rows are still in the DOM and are recognised by
    // their hidden attribute.
    for (std::size_t at = sorted.find("class=\"hitch\"", table); at != std::string::npos; at = sorted.find("class=\"hitch\"", at + 1)) {
        std::size_t tagStart = sorted.rfind("<tr", at);
        std::string tag = sorted.substr(tagStart, sorted.find('>', at) - tagStart);
        if (tag.find(" hidden") != std::string::npos) continue;
        std::size_t ms = tag.find("data-ms=\"") + 9;
        shown.push_back(std::atof(tag.c_str() + ms));
    }
    std::vector<double> expected;
    for (int h = 0; h < 12; ++h)
        if (41.0 + (h * 37 % 60) >= 80.0) expected.push_back(41.0 + (h * 37 % 60));
    // Sorting through reverse iterators gives descending order. Of the twelve hitches 97, 92, 88
    // and 83 ms remain. They are whole numbers, so comparing doubles for equality is exact.
    std::sort(expected.rbegin(), expected.rend());
    EXPECT_EQ(shown, expected);
}

// A run that froze and was then ended: the freeze with its verdict and report, the line that says in
// which frame the game was ended, each hitch's verdict as its line in words, the reason a hitch has
// no report, and thread names with markup that stay text in "what the hitches have in common".
TEST_F(ReportBrowser, AFreezeItsVerdictAndTheCrash) {
    const std::string img = "<img src=x onerror=\"document.documentElement.dataset.hwInjected=1\">";
    std::string csv = "frame,wall_seconds_of_day,frame_ms\n";
    double wall = 72000.0;
    for (int f = 1; f <= 3000; ++f) {
        // Two frames reach 40 ms; the rest lie between 16.0 and 16.6 ms. The CSV ends at frame
        // 3000, so the frame 3001 that the log calls still running has no row of its own.
        const double ms = f == 1000 ? 81.9 : f == 2000 ? 44.0 : 16.0 + (f % 7) * 0.1;
        wall += ms / 1000.0;
        char row[96];
        std::snprintf(row, sizeof row, "%d,%.3f,%.3f\n", f, wall, ms);
        csv += row;
    }
    WriteFile(dir_ / "frametimes.csv", csv);
    // The first report stands before its HITCH line and is tied to it by the frame number, unlike
    // in the other test logs, where it follows. Frame 2000 has a reason in place of a report. The
    // log stops inside the freeze without a "game exiting" line, which is what the page must take
    // as an ended or crashed game.
    WriteFile(dir_ / "Hitchwarden.log",
              "[20:00:00.000] Hitchwarden started\n"
              "    where the time went in the 81.9 ms frame (sampled after 20 ms), frame 1000:\n"
              "    verdict: game thread waiting for \"" + img + "\" (joined), which was busy in file reads (NtReadFile) "
              "(44 of 52 samples over 60 ms)\n"
              "      game thread, 52 samples\n"
              "        self: ntdll.dll+0xebe4 (NtWaitForSingleObject+0x14, waiting) 100%,\n"
              "        inclusive: ntdll.dll+0xebe4 (NtWaitForSingleObject+0x14, waiting) 100%,\n"
              "      " + img + " (waited for by the game thread), 52 samples\n"
              "        self: ntdll.dll+0x9d00 (NtReadFile+0x14) 84%, game.exe+0x2000 15%,\n"
              "        inclusive: game.exe+0x2000 100%,\n"
              "      busiest other threads:\n"
              "        " + img + ": busy in 3 of 4 samples: game.exe+0x500 3,\n"
              "[20:00:16.000] HITCH 81.9 ms (frame 1000)\n"
              "[20:00:32.000] HITCH 44.0 ms (frame 2000)\n"
              "    no report for frame 2000: the sampler looked late (3 frames ended between two looks)\n"
              "[20:00:50.000] STILL RUNNING 5.0 s (frame 3001)\n"
              "    verdict: game thread busy in game.exe+0x1a20 (SpinClock) (82% of 200 samples over 500 ms)\n"
              "      game thread, 200 samples\n"
              "        self: game.exe+0x1a20 (SpinClock) 82%, unix:libc.so.6+0x8f2a0 (waiting) 17%,\n"
              "        inclusive: game.exe+0x1a20 (SpinClock) 100%,\n"
              "      busiest other threads:\n");
    CheckPage("frametimes.csv", {{0, 500}});  // a flat line and two spikes: fewer lit pixels
    const std::string dom = ReadFile(dir_ / "dom.html");
    EXPECT_NE(dom.find("<p class=\"ended\" id=\"ended-0\">\xE2\x9A\xA0 the game was ended or crashed during frame 3001 "
                       "(the log does not end with \"game exiting\")</p>"),
              std::string::npos);
    const std::size_t freezes = dom.find("id=\"freezes-0\"");
    ASSERT_NE(freezes, std::string::npos);
    // The searches start at the freeze section, so the same words further up the page cannot
    // satisfy them.
    EXPECT_NE(dom.find("<b>frame 3001</b> still running after 5.0 s", freezes), std::string::npos);
    EXPECT_NE(dom.find("the log ends before it did", freezes), std::string::npos);
    EXPECT_NE(dom.find("<p class=\"words\">game thread busy in game.exe+0x1a20 (SpinClock) (82% of 200 samples over 500 "
                       "ms)</p>", freezes),
              std::string::npos);
    EXPECT_NE(dom.find("unix:libc.so.6+0x8f2a0 (waiting) 17%", freezes), std::string::npos);
    // The hitch's verdict is its line in words, as logged; the other hitch says why it has none.
    EXPECT_NE(dom.find("<p class=\"words\">game thread waiting for \"&lt;img src=x onerror=\"document.documentElement."
                       "dataset.hwInjected=1\"&gt;\" (joined), which was busy in file reads"),
              std::string::npos);
    EXPECT_NE(dom.find("<p class=\"words no-report\">no report: the sampler looked late (3 frames ended between two "
                       "looks)</p>"),
              std::string::npos);
    // The names stayed text in the summary.
    const std::size_t common = dom.find("id=\"common-0\"");
    ASSERT_NE(common, std::string::npos);
    // The same thread name appears in two roles, as the thread waited for and as a busy one. This
    // heading has the role after the name and the next has none, so the two searches cannot match
    // the same heading.
    EXPECT_NE(dom.find("<h3>&lt;img src=x onerror=\"document.documentElement.dataset.hwInjected=1\"&gt; (waited for by "
                       "the game thread) <span", common),
              std::string::npos);
    EXPECT_NE(dom.find("<h3>&lt;img src=x onerror=\"document.documentElement.dataset.hwInjected=1\"&gt; <span", common),
              std::string::npos);
}

// 3,000 hitches, each with its report: how long the page takes to be ready (printed, not asserted:
// speed is measured, not tested).
TEST_F(ReportBrowser, ThreeThousandHitchesOpen) {
    // 3000 rounds of ten short frames and a hitch, plus a closing frame, make 33001 frames.
    // CheckPage is left out, so no screenshot or figures are checked; the page still has to report
    // itself drawn without errors within the browser's time limit.
    WriteSampledRun(dir_, 3000, 10);
    Ran tool = Shell("cd '" + dir_.string() + "' && '" HW_REPORT_TOOL "' frametimes.csv -o report.html");
    ASSERT_EQ(tool.status, 0) << tool.out;
    std::string dom = Chromium("--dump-dom", "1400,640", "dom.err");
    EXPECT_EQ(Attribute(dom, "data-hw-status"), "drawn");
    EXPECT_EQ(Attribute(dom, "data-hw-errors"), "");
    std::printf("page with 3000 hitch reports (%ju bytes): ready %s ms after navigation started\n",
                static_cast<uintmax_t>(fs::file_size(dir_ / "report.html")), Attribute(dom, "data-hw-ready-ms").c_str());
}

}  // namespace
