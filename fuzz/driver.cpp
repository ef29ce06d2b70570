// The whole converter in-process, for every keyword: the input after two
// bytes of settings becomes the source file. The first byte picks the keyword
// (modulo 11), the second one of the rates that keyword accepts. The source
// and destination are memory files, so nothing touches the disk.
#include "frontend/voipconv.h"
#include "fuzz/fuzz_support.h"

#include <string>
#include <vector>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Keyword {
    const char* text;
    std::vector<const char*> rates;  // none: the rate argument is left out
    bool own_codec;                  // float paths of our own code: NaN is trapped
};

const Keyword kKeywords[] = {
    {"g722", {"48000", "56000", "64000"}, false},
    {"g723", {}, true},
    {"g729", {}, true},
    {"gsm", {}, false},
    {"speex", {}, false},
    {"ilbc", {}, true},
    {"silk", {"8000", "12000", "16000", "24000"}, true},
    {"isac", {"16000", "32000"}, true},
    {"opus", {"8000", "12000", "16000", "24000", "48000"}, false},
    {"siren", {"16000", "32000"}, true},
    {"amrnb", {}, false},
};

int memory_file(const char* name)
{
    const int fd = memfd_create(name, 0);
    FUZZ_CHECK(fd >= 0);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const int source_fd = memory_file("source");
    static const int destination_fd = memory_file("destination");
    static const std::string source = "/proc/self/fd/" + std::to_string(source_fd);
    static const std::string destination = "/proc/self/fd/" + std::to_string(destination_fd);
    if (size < 2)
        return 0;

    const Keyword& keyword = kKeywords[data[0] % std::size(kKeywords)];
    FUZZ_CHECK(ftruncate(source_fd, 0) == 0 && ftruncate(destination_fd, 0) == 0);
    if (size > 2)
        FUZZ_CHECK(pwrite(source_fd, data + 2, size - 2, 0) == static_cast<ssize_t>(size - 2));

    std::vector<char*> argv = {const_cast<char*>("voipconv"), const_cast<char*>(keyword.text),
                               const_cast<char*>(source.c_str()), const_cast<char*>(destination.c_str())};
    if (!keyword.rates.empty())
        argv.push_back(const_cast<char*>(keyword.rates[data[1] % keyword.rates.size()]));
    argv.push_back(nullptr);

    int status;
    if (keyword.own_codec) {
        fuzz::NanTrap trap;
        status = voipconv_main(static_cast<int>(argv.size()) - 1, argv.data());
    } else {
        status = voipconv_main(static_cast<int>(argv.size()) - 1, argv.data());
    }
    // Every source that can be read converts (a damaged group may end it
    // early), or is refused as converting nothing, and then nothing is written.
    struct stat written {};
    FUZZ_CHECK(fstat(destination_fd, &written) == 0);
    FUZZ_CHECK(status == 0 || (status == 1 && written.st_size == 0));
    return 0;
}
