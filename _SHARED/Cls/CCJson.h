// JSON of the module interface: nlohmann-json with the options both sides use.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

using json = nlohmann::json;

class CCJson {
public:
    // One strict document: exceptions on, no comments, nothing behind the document.
    static json Parse(const std::string& text) { return json::parse(text, nullptr, true, false); }

    // Indent 4, keys in ascending byte order (std::map objects), non-ASCII as it is;
    // invalid UTF-8 throws.
    static std::string Dump(const json& j) { return j.dump(4, ' ', false, json::error_handler_t::strict); }
};
