/*
 * Supplies speech as 16-bit mono samples at a requested rate, from installed test recordings or
 * from a file the caller names. Most functions build a sox command line, run it through a pipe and
 * convert the bytes it prints. at16k reads raw files directly, and at_rate resamples its result
 * without any outside program. A source that is missing altogether or a program that fails ends in
 * a runtime_error.
 */
#include "tools/encoders/speech.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>

// Handed to the spawned program so that it inherits our environment.
extern char** environ;

namespace speech {

namespace fs = std::filesystem;

namespace {

// Runs a program found on the PATH and returns what it wrote to standard
// output; its messages go to our standard error.
std::string capture(const std::vector<std::string>& args)
{
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("cannot make a pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child writes to the pipe as its standard output. Both original descriptors are then
    // closed in it, leaving the duplicate as its one write end.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::vector<char*> argv;
    // The pointers refer to the strings in `args`, which outlive the spawn call. The list must end
    // with a null pointer.
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Our copy of the write end has to go before reading starts, or read would never report the
    // end of the output.
    close(fds[1]);
    std::string out;
    if (spawned == 0) {
        char buf[1 << 16];
        // Everything is read before waiting for the child, which could otherwise block on a full
        // pipe and never exit. An interrupted read is retried, and other errors end the loop.
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;) {
            if (n > 0)
                out.append(buf, static_cast<std::size_t>(n));
            else if (errno != EINTR)
                break;
        }
    }
    close(fds[0]);
    int status = 0;
    // A failed spawn leaves no child, and the short-circuit then skips waitpid. A signal or a
    // nonzero exit status counts as failure, even if some output arrived.
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(args[0] + " failed (is it installed?)");
    return out;
}

std::vector<std::int16_t> samples_of(const std::string& bytes)
{
    // Pairs are little-endian, and an odd last byte is dropped. The casts to unsigned stop a low
    // byte of 0x80 or more from spreading its sign into the high byte: FF FF gives -1.
    std::vector<std::int16_t> out(bytes.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                           (static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8));
    return out;
}

// sox arguments for a headerless 16-bit mono stream at `rate`.
std::vector<std::string> raw_format(int rate)
{
    return {"-t", "raw", "-e", "signed-integer", "-b", "16", "-c", "1", "-r", std::to_string(rate)};
}

// Joins `inputs` (each a list of sox input arguments) into one mono stream at `rate`.
std::vector<std::int16_t> sox_join(const std::vector<std::vector<std::string>>& inputs, int rate)
{
    // -D turns off dithering, which would add random noise to the result, and -V1 limits messages
    // to failures.
    std::vector<std::string> args{"sox", "-D", "-V1"};
    for (const auto& in : inputs)
        args.insert(args.end(), in.begin(), in.end());
    // sox applies format options to the file named after them, so these describe the output, and
    // "-" sends it to standard output.
    const auto out = raw_format(rate);
    args.insert(args.end(), out.begin(), out.end());
    args.push_back("-");
    return samples_of(capture(args));
}

std::vector<fs::path> files_in(const fs::path& dir, const std::string& extension)
{
    std::vector<fs::path> files;
    // With an error code a missing directory yields an empty list instead of an exception. Callers
    // decide whether that matters.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        if (entry.path().extension() == extension)
            files.push_back(entry.path());
    // Directory order is unspecified, so sorting keeps the joined audio in the same order from run
    // to run.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

std::vector<std::int16_t> at16k(double seconds)
{
    static const char* const kFiles[] = {
        "/usr/share/pocketsphinx/test/data/goforward.raw",
        "/usr/share/pocketsphinx/test/data/numbers.raw",
        "/usr/share/pocketsphinx/test/data/something.raw",
    };
    std::vector<std::int16_t> all;
    for (const char* name : kFiles) {
        // A file that cannot be opened reads as empty and is passed over. The exception below
        // needs all three to give nothing.
        std::ifstream in(name, std::ios::binary);
        std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (std::size_t i = 0; i + 1 < raw.size(); i += 2)
            all.push_back(static_cast<std::int16_t>(static_cast<std::uint8_t>(raw[i]) |
                                                    (static_cast<std::uint8_t>(raw[i + 1]) << 8)));
    }
    if (all.empty())
        throw std::runtime_error("pocketsphinx-testdata is not installed");
    const auto want = static_cast<std::size_t>(seconds * 16000.0);
    std::vector<std::int16_t> out;
    out.reserve(want);
    // Wraps round to the first sample when the recordings are shorter than the time asked for.
    while (out.size() < want)
        out.push_back(all[out.size() % all.size()]);
    return out;
}

std::vector<std::int16_t> at_rate(int rate, double seconds)
{
    // The extra tenth of a second gives the filter real samples to the right of the last output
    // positions.
    const auto src = at16k(seconds + 0.1);
    const auto want = static_cast<std::size_t>(seconds * rate);
    std::vector<std::int16_t> out(want);
    const double step = 16000.0 / rate;
    // Windowed-sinc low-pass at the lower of the two Nyquist limits.
    const double cutoff = 0.45 * std::min(1.0, static_cast<double>(rate) / 16000.0);
    // Cutoffs are in cycles per input sample: at a rate of 8000 it is 0.225, or 3600 Hz, and from
    // 16000 upwards 0.45, or 7200 Hz.
    const int half = 16;
    for (std::size_t n = 0; n < want; ++n) {
        // Position of the output sample on the input's time scale: at 8000, output 100 sits at
        // input 200. Other rates can fall between samples.
        const double centre = n * step;
        const auto c = static_cast<long>(centre);
        double acc = 0;
        for (long k = c - half; k <= c + half; ++k) {
            // Taps beyond either end count as silence.
            if (k < 0 || k >= static_cast<long>(src.size()))
                continue;
            const double x = centre - k;
            // The raised cosine reaches zero at a distance of 17, just outside the furthest tap.
            // The sinc next to it takes its limit, twice the cutoff, where the formula would
            // divide zero by zero.
            const double w = 0.5 + 0.5 * std::cos(M_PI * x / (half + 1));
            const double s = x == 0 ? 2 * cutoff : std::sin(2 * M_PI * cutoff * x) / (M_PI * x);
            acc += src[k] * s * w;
        }
        // The filter can overshoot the 16-bit range, so the sum is clamped before narrowing.
        out[n] = static_cast<std::int16_t>(std::clamp(std::lround(acc), -32768L, 32767L));
    }
    return out;
}

std::vector<std::int16_t> sentences(int rate)
{
    const fs::path data = "/usr/share/pocketsphinx/test/data";
    std::vector<std::vector<std::string>> inputs;
    for (const char* name : {"goforward.raw", "numbers.raw", "something.raw"}) {
        // Headerless files need their format spelled out ahead of the name. The WAV files added
        // below carry it in their headers.
        auto in = raw_format(16000);
        in.push_back((data / name).string());
        inputs.push_back(in);
    }
    // Either folder may be missing and then adds nothing. The one file tested below stands for the
    // whole data set.
    for (const char* folder : {"librivox", "cards"})
        for (const auto& file : files_in(data / folder, ".wav"))
            inputs.push_back({file.string()});
    if (!fs::exists(data / "goforward.raw"))
        throw std::runtime_error("pocketsphinx-testdata is not installed");
    return sox_join(inputs, rate);
}

std::vector<std::int16_t> words(int rate)
{
    const fs::path sounds = "/usr/share/ktuberling/sounds";
    std::vector<std::int16_t> all;
    for (const char* lang : {"en", "de", "da", "uk", "gl", "el"}) {
        const auto files = files_in(sounds / lang, ".ogg");
        if (files.empty())
            throw std::runtime_error("ktuberling-data is not installed");
        // sox joins only files of one channel count: a language's mono files
        // are read in one run, its stereo files in another.
        std::vector<std::string> soxi{"soxi", "-c"};
        // All files go into one soxi run, which prints one line per file in argument order. The
        // loop below relies on that to match counts to files.
        for (const auto& file : files)
            soxi.push_back(file.string());
        const std::string counts = capture(soxi);
        std::map<int, std::vector<std::vector<std::string>>> runs;
        std::size_t line = 0;
        for (const auto& file : files) {
            // atoi stops at the newline, so it reads just the current line. With counts 1, 2, 1
            // for files a, b, c, the mono run gets a and c, and the stereo run gets b.
            runs[std::atoi(counts.c_str() + line)].push_back({file.string()});
            line = counts.find('\n', line);
            if (line == std::string::npos)
                throw std::runtime_error("soxi gave too few lines");
            ++line;
        }
        // The map is ordered by channel count, so a language's mono words come before its stereo
        // ones, whatever their file names.
        for (const auto& [channels, inputs] : runs) {
            const auto part = sox_join(inputs, rate);
            all.insert(all.end(), part.begin(), part.end());
        }
    }
    return all;
}

std::vector<std::int16_t> recording(const std::string& path, int rate, int raw_rate)
{
    std::vector<std::string> in;
    // A positive raw rate declares the file headerless 16-bit mono. Otherwise sox finds the format
    // itself.
    if (raw_rate > 0)
        in = raw_format(raw_rate);
    in.push_back(path);
    return sox_join({in}, rate);
}

int recording_rate(const std::string& path, int raw_rate)
{
    if (raw_rate > 0)
        return raw_rate;
    // atoi gives 0 for text that is not a number, which the check below turns into an exception.
    const int rate = std::atoi(capture({"soxi", "-r", path}).c_str());
    if (rate <= 0)
        throw std::runtime_error("cannot tell the sample rate of " + path);
    return rate;
}

}  // namespace speech
