/*
 * Gives the driver tests their tools: running the converter as a separate process, keeping files
 * in a scratch folder, and building packet dumps and reading samples back. convert_input shows the
 * usual path: write the input, run the program, then read the PCM before the folder disappears.
 */
#include "tests/support/support.h"

#include "tools/encoders/speech.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace testsupport {
namespace fs = std::filesystem;

RunResult run_voipconv(const std::vector<std::string>& args)
{
    const char* bin = std::getenv("VOIPCONV_BIN");
    if (bin == nullptr)
        throw std::runtime_error("VOIPCONV_BIN is not set");
    return run_program(bin, args);
}

// The output goes to files instead of pipes, so a program that prints a lot cannot block while the
// parent waits. If the fork fails or a signal ends the child, the status keeps its initial value.
RunResult run_program(const std::string& bin, const std::vector<std::string>& args)
{
    ScratchDir tmp;
    const fs::path out_path = tmp.path("stdout");
    const fs::path err_path = tmp.path("stderr");

    pid_t pid = fork();
    if (pid == 0) {
        std::FILE* out = std::freopen(out_path.c_str(), "w", stdout);
        std::FILE* err = std::freopen(err_path.c_str(), "w", stderr);
        // The child leaves through _exit, so it neither flushes buffers copied from the parent nor
        // runs the destructor that would delete the shared scratch folder. 127 also reports a
        // failed execv.
        if (out == nullptr || err == nullptr)
            _exit(127);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(bin.c_str()));
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(bin.c_str(), argv.data());
        _exit(127);
    }
    RunResult result;
    int wstatus = 0;
    if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus))
        result.status = WEXITSTATUS(wstatus);
    auto text = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    };
    // Read only after the wait, when the output is complete, and before the scratch folder goes
    // away on return.
    result.out = text(out_path);
    result.err = text(err_path);
    return result;
}

// Expects the output path as the third argument. The command runs once with no output file, which
// must not appear, and once over a 3-byte file, which must survive. Both runs must give the same
// status and message.
RunResult run_refused(const std::vector<std::string>& args)
{
    const fs::path out = args.at(2);
    fs::remove(out);
    const RunResult first = run_voipconv(args);
    EXPECT_FALSE(fs::exists(out)) << args[0];
    write_file(out, {1, 2, 3});
    const RunResult second = run_voipconv(args);
    EXPECT_EQ(read_file(out), (Bytes{1, 2, 3})) << args[0];
    EXPECT_EQ(second.status, first.status) << args[0];
    EXPECT_EQ(second.err, first.err) << args[0];
    fs::remove(out);
    return first;
}

Converted convert_input(const std::string& keyword, const Bytes& input, const std::string& rate)
{
    ScratchDir dir;
    write_file(dir.path("in"), input);
    std::vector<std::string> args{keyword, dir.path("in").string(), dir.path("out").string()};
    // An empty rate leaves the argument out altogether instead of passing an empty string.
    if (!rate.empty())
        args.push_back(rate);
    Converted c;
    c.run = run_voipconv(args);
    // If the program wrote nothing, the file cannot be opened and the samples come back empty.
    c.pcm = read_pcm(dir.path("out"));
    return c;
}

ScratchDir::ScratchDir()
{
    std::string pattern = (fs::temp_directory_path() / "voipconv-test-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs a writable string.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a scratch folder");
    dir_ = pattern;
}

ScratchDir::~ScratchDir()
{
    // The error code keeps a failed removal from throwing out of a destructor.
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

Bytes read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Joins little-endian byte pairs: 0x34 0x12 becomes 4660, and 0xff 0xff becomes -1. An odd last
// byte is dropped.
std::vector<std::int16_t> to_samples(const Bytes& bytes)
{
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return samples;
}

std::vector<std::int16_t> read_pcm(const fs::path& path)
{
    return to_samples(read_file(path));
}

// The length goes first in two bytes, low byte first: 300 is written as 0x2c 0x01. A payload must
// stay below 65536 bytes to fit.
void append_group(Bytes& dump, const Bytes& payload)
{
    dump.push_back(static_cast<std::uint8_t>(payload.size() & 0xff));
    dump.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
    dump.insert(dump.end(), payload.begin(), payload.end());
}

// A lost packet is a group of length zero, the same bytes that append_group writes for an empty
// payload.
void append_lost(Bytes& dump)
{
    dump.push_back(0);
    dump.push_back(0);
}

Bytes dump_of(const std::vector<Bytes>& payloads)
{
    Bytes dump;
    for (const auto& p : payloads)
        append_group(dump, p);
    return dump;
}

// Frames that do not fill a last packet are dropped: 7 frames in threes give 2 packets. per_packet
// must be at least 1, or the loop would not advance.
std::vector<Bytes> grouped(const std::vector<Bytes>& frames, std::size_t per_packet)
{
    std::vector<Bytes> packets;
    for (std::size_t at = 0; at + per_packet <= frames.size(); at += per_packet) {
        Bytes packet;
        for (std::size_t i = at; i < at + per_packet; ++i)
            packet.insert(packet.end(), frames[i].begin(), frames[i].end());
        packets.push_back(packet);
    }
    return packets;
}

std::vector<std::int16_t> speech16k(double seconds)
{
    return speech::at16k(seconds);
}

std::vector<std::int16_t> speech_at(int rate, double seconds)
{
    return speech::at_rate(rate, seconds);
}

// Only builds the path; whether the recording is installed is for the caller to check.
std::string spoken_word(const std::string& language, const std::string& word)
{
    return "/usr/share/ktuberling/sounds/" + language + "/" + word + ".ogg";
}

}  // namespace testsupport
