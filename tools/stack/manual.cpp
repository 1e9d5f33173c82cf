// rawrgb-stack-manual TEMPLATE OUT VERSION: writes rawrgb-stack's manual
// page, the template's @OPTIONS@ line replaced by the options of the tool's
// own table (options.h) and @VERSION@ by the version. Run by the build.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "options.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: rawrgb-stack-manual TEMPLATE OUT VERSION\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    std::stringstream text;
    text << in.rdbuf();
    std::string page = text.str();
    auto replace = [&page](const std::string& what, const std::string& with) {
        const std::size_t at = page.find(what);
        if (at == std::string::npos) return false;
        page.replace(at, what.size(), with);
        return true;
    };
    std::string options = rawrgb::stack::ManualOptions();
    if (!options.empty() && options.back() == '\n') options.pop_back();
    if (!in || !replace("@OPTIONS@", options) || !replace("@VERSION@", argv[3])) {
        std::cerr << "rawrgb-stack-manual: " << argv[1] << " is no template of the page\n";
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary);
    out << page;
    out.close();
    return out ? 0 : 1;
}
