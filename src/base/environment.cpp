// Looking up a variable in an environment.

#include "base/environment.h"

namespace quelt {

std::optional<std::string_view> EnvironmentValue(const std::vector<std::string>& environment,
                                                 std::string_view name) {
    for (const std::string_view entry : environment) {
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
            return entry.substr(name.size() + 1);
        }
    }
    return std::nullopt;
}

}  // namespace quelt
