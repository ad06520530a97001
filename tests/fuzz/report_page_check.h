#pragma once
// What the report page owes a stranger's file: nothing from it becomes markup, and the page script
// always gets its data.
// - Every '<' of the page opens or closes one of the page's own elements, and the run data (JSON in a
//   script element) holds no '<' at all, so no input can close that element early.
// - The same input with its markup characters replaced gives a page with exactly as many '<', and
//   outside the data as many quotes: an own element name (<b>, <script>, <a ...>) or an attribute
//   quote that slipped through unescaped is caught too, which a list of allowed names cannot do.
// - The run data is strict JSON (no NaN, no infinity, no bare words), as JSON.parse needs it.
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace hw::fuzz {

inline constexpr std::string_view kDataOpen = "<script type=\"application/json\" id=\"hw-data\">";

// The run data's text, or npos-marked empty when the page has none.
inline bool PageData(const std::string& page, std::string_view& data) {
    const std::size_t open = page.find(kDataOpen);
    if (open == std::string::npos) return false;
    const std::size_t start = open + kDataOpen.size();
    const std::size_t close = page.find("</script>", start);
    if (close == std::string::npos) return false;
    data = std::string_view(page).substr(start, close - start);
    return true;
}

// A strict JSON reader (RFC 8259) that only says whether the text is one JSON value.
class StrictJson {
public:
    static bool Valid(std::string_view text) {
        StrictJson j(text);
        j.Space();
        if (!j.Value(0)) return false;
        j.Space();
        return j.at_ == text.size();
    }

private:
    explicit StrictJson(std::string_view text) : s_(text) {}
    bool More() const { return at_ < s_.size(); }
    char Peek() const { return More() ? s_[at_] : '\0'; }
    void Space() {
        while (More() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r')) ++at_;
    }
    bool Literal(std::string_view word) {
        if (s_.substr(at_, word.size()) != word) return false;
        at_ += word.size();
        return true;
    }
    bool Digits() {
        std::size_t from = at_;
        while (More() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
        return at_ > from;
    }
    bool Number() {
        if (Peek() == '-') ++at_;
        if (Peek() == '0') {
            ++at_;
        } else if (!Digits()) {
            return false;
        }
        if (Peek() == '.') {
            ++at_;
            if (!Digits()) return false;
        }
        if (Peek() == 'e' || Peek() == 'E') {
            ++at_;
            if (Peek() == '+' || Peek() == '-') ++at_;
            if (!Digits()) return false;
        }
        return true;
    }
    bool String() {
        if (Peek() != '"') return false;
        ++at_;
        while (More()) {
            unsigned char c = static_cast<unsigned char>(s_[at_++]);
            if (c == '"') return true;
            if (c < 0x20) return false;
            if (c != '\\') continue;
            if (!More()) return false;
            char e = s_[at_++];
            if (e == 'u') {
                for (int i = 0; i < 4; ++i, ++at_)
                    if (!More() || !std::strchr("0123456789abcdefABCDEF", s_[at_])) return false;
            } else if (!std::strchr("\"\\/bfnrt", e)) {
                return false;
            }
        }
        return false;
    }
    bool Value(int depth) {
        if (depth > 64) return false;
        switch (Peek()) {
            case '{': {
                ++at_;
                Space();
                if (Peek() == '}') return ++at_, true;
                for (;;) {
                    Space();
                    if (!String()) return false;
                    Space();
                    if (Peek() != ':') return false;
                    ++at_;
                    Space();
                    if (!Value(depth + 1)) return false;
                    Space();
                    if (Peek() == '}') return ++at_, true;
                    if (Peek() != ',') return false;
                    ++at_;
                }
            }
            case '[': {
                ++at_;
                Space();
                if (Peek() == ']') return ++at_, true;
                for (;;) {
                    Space();
                    if (!Value(depth + 1)) return false;
                    Space();
                    if (Peek() == ']') return ++at_, true;
                    if (Peek() != ',') return false;
                    ++at_;
                }
            }
            case '"': return String();
            case 't': return Literal("true");
            case 'f': return Literal("false");
            case 'n': return Literal("null");
            default: return Number();
        }
    }

    std::string_view s_;
    std::size_t at_ = 0;
};

inline void CheckPageHoldsNoMarkupFromInput(const std::string& page) {
    static constexpr const char* kOwnElements[] = {
        "!DOCTYPE", "html", "head", "meta", "title", "script", "style", "body", "header", "div", "h1", "h2", "h3",
        "span", "main", "section", "button", "label", "input", "p", "table", "thead", "tbody", "tr", "th", "td",
        "code", "a", "details", "summary", "pre", "ul", "li", "b", "footer", "select", "option"};
    for (std::size_t at = page.find('<'); at != std::string::npos; at = page.find('<', at + 1)) {
        std::size_t name = at + 1 + (at + 1 < page.size() && page[at + 1] == '/');
        std::size_t end = page.find_first_of(" >", name);
        if (end == std::string::npos) std::abort();
        const std::string_view tag(page.data() + name, end - name);
        bool own = false;
        for (const char* e : kOwnElements) own = own || tag == e;
        if (!own) std::abort();
    }
    std::string_view data;
    if (!PageData(page, data)) std::abort();
    if (data.find('<') != std::string_view::npos) std::abort();
    if (!StrictJson::Valid(data)) std::abort();
}

// The input with every character that could open an element or close an attribute replaced by one
// that cannot, byte for byte ('>' and '&' stay: alone they make no markup, and '>' is read in summaries).
inline std::string WithoutMarkupCharacters(std::string_view input) {
    std::string out(input);
    for (char& c : out)
        if (c == '<' || c == '"' || c == '\'') c = '~';
    return out;
}

// page: from the input; plain: from WithoutMarkupCharacters of the same input.
inline void CheckMarkupCharactersStayText(const std::string& page, const std::string& plain) {
    std::string_view pageData, plainData;
    if (!PageData(page, pageData) || !PageData(plain, plainData)) std::abort();
    auto count = [](std::string_view text, char c) {
        std::size_t n = 0;
        for (char x : text) n += x == c;
        return n;
    };
    // The JSON data escapes '"' as \" (which holds one): quotes are counted outside it.
    if (count(page, '<') != count(plain, '<')) std::abort();
    for (char quote : {'"', '\''})
        if (count(page, quote) - count(pageData, quote) != count(plain, quote) - count(plainData, quote)) std::abort();
}

}  // namespace hw::fuzz
