#pragma once
// What the report page owes a stranger's file: nothing from it becomes markup. Every '<' of the page
// opens or closes one of the page's own elements, and the run data (JSON in a script element) holds
// no '<' at all, so no input can close that element early.
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace hw::fuzz {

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
    constexpr std::string_view kData = "<script type=\"application/json\" id=\"hw-data\">";
    const std::size_t data = page.find(kData);
    if (data == std::string::npos) std::abort();
    const std::size_t close = page.find("</script>", data);
    if (close == std::string::npos || page.find('<', data + kData.size()) != close) std::abort();
}

}  // namespace hw::fuzz
