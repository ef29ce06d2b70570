// The command line the small programs of tools/ and bench/ share: --help or
// -h prints the usage to standard output and ends the program with status 0;
// a wrong number of arguments prints it to standard error with status 1. A
// program checks this before it does any work, so asking for help neither
// takes long nor writes a file.
#pragma once

#include <cstdio>
#include <optional>
#include <string_view>

namespace tools {

inline bool asks_for_usage(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--help" || a == "-h")
            return true;
    }
    return false;
}

// The status to end the program with at once, or none when its arguments are
// `min_arguments` to `max_arguments` in number and none asks for the usage.
inline std::optional<int> check_arguments(int argc, char** argv, const char* usage, int min_arguments,
                                          int max_arguments)
{
    if (asks_for_usage(argc, argv)) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc - 1 < min_arguments || argc - 1 > max_arguments) {
        std::fputs(usage, stderr);
        return 1;
    }
    return std::nullopt;
}

inline std::optional<int> check_no_arguments(int argc, char** argv, const char* usage)
{
    return check_arguments(argc, argv, usage, 0, 0);
}

}  // namespace tools
