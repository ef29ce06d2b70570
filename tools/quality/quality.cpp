// Speech quality of every format: recorded speech is encoded, written as the
// converter's input, converted by the real voipconv and compared with what
// went in. A measurement, not a test: it prints figures and judges nothing.
#include "tools/encoders/encoders.h"
#include "tools/encoders/speech.h"
#include "tools/quality/metrics.h"
#include "tools/quality/rows.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <numbers>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Turns the command line into a list of tasks, each pairing one corpus with one format row, and
// prints a table of scores for each corpus. Speech is first loaded, filtered and stored once per
// corpus and rate. Worker threads then take each task through encoding, decoding and scoring
// against that shared, by then read-only speech. Decoding runs the converter as a child process,
// or a function inside this program where the row supplies one. Results land in slots indexed by
// task, so the report is printed in a fixed order after the threads have joined. A failed task
// becomes an error line in the table, while a failed load ends the run.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using encoders::Bytes;
using encoders::Pcm;
using quality::Packets;
using quality::Row;

// ---- the speech --------------------------------------------------------------

struct Corpus {
    std::string name;         // the folder --keep writes it to
    std::string description;
    int band;                 // the rate it was recorded at; no row above it is measured on it
    // Run later, once for each rate the chosen rows need, and from worker threads, so calls for
    // different rates or corpora can overlap.
    std::function<Pcm(int rate)> load;
};

// Only describes the two corpora; nothing is loaded until run() calls their load functions.
std::vector<Corpus> default_corpora()
{
    return {
        {"sentences", "pocketsphinx test sentences", 16000, speech::sentences},
        {"words", "ktuberling spoken words, six languages", 44100, speech::words},
    };
}

// "speech.wav", or "speech.raw:16000" for headerless 16-bit mono at 16 kHz.
Corpus recording_corpus(const std::string& arg, std::set<std::string>& names)
{
    // A numeric suffix counts as a rate only when no file bears the whole name. So
    // "speech.raw:16000" becomes path "speech.raw" with rate 16000, unless a file really called
    // "speech.raw:16000" exists. A raw_rate of 0 means that none was given.
    std::string path = arg;
    int raw_rate = 0;
    const std::size_t colon = arg.rfind(':');
    if (colon != std::string::npos && colon + 1 < arg.size() &&
        arg.find_first_not_of("0123456789", colon + 1) == std::string::npos && !fs::exists(arg)) {
        path = arg.substr(0, colon);
        raw_rate = std::atoi(arg.c_str() + colon + 1);
    }
    if (!fs::exists(path))
        throw std::runtime_error("no such recording: " + path);
    int band = 0;
    try {
        band = speech::recording_rate(path, raw_rate);
    } catch (const std::runtime_error&) {
        // Most often a headerless file, whose rate nothing in it can tell.
        throw std::runtime_error("sox cannot tell the sample rate of " + path +
                                 "; give headerless 16-bit mono with its rate after a colon: " + path + ":16000");
    }
    // The name becomes a folder under the output root, so two recordings must not share one. With
    // a/speech.wav and b/speech.wav the second insert fails and the name becomes "speech-2", then
    // "speech-3" and so on until one is free. This works only if the caller passes the same set
    // for each recording.
    std::string name = fs::path(path).stem().string();
    for (int i = 2; !names.insert(name).second; ++i)
        name = fs::path(path).stem().string() + "-" + std::to_string(i);
    // The lambda holds copies of path and raw_rate because it is called long after this function
    // has returned.
    return {name, path, band, [path, raw_rate](int rate) { return speech::recording(path, rate, raw_rate); }};
}

// Recordings carry rumble below the voice (the words hold a tenth of their
// energy under 60 Hz) that every codec drops by design; left in, it would cap
// every SNR near 10 dB. A 50 Hz Butterworth high-pass run forwards and then
// backwards takes it out without turning any phase.
Pcm without_rumble(const Pcm& pcm, int rate)
{
    // Coefficients of a second-order section, divided through by a0. The numerator b0, -2*b0, b0
    // sums to zero, so a constant offset is removed completely. Dividing the sine by the square
    // root of 2 gives the Butterworth damping.
    const double w = 2 * std::numbers::pi * 50 / rate;
    const double alpha = std::sin(w) / std::sqrt(2.0);
    const double a0 = 1 + alpha;
    const double b0 = (1 + std::cos(w)) / 2 / a0, b1 = -2 * b0, b2 = b0;
    const double a1 = -2 * std::cos(w) / a0, a2 = (1 - alpha) / a0;
    std::vector<double> x(pcm.begin(), pcm.end());
    // The filter state starts from zero in each pass. The reversal after the first pass makes the
    // second run backwards in time, and the one after the second restores the original order. As
    // the gain applies twice, 50 Hz ends up about 6 dB down rather than 3.
    for (int pass = 0; pass < 2; ++pass) {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (double& v : x) {
            const double y = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            // The older value has to be shifted before the newer one is overwritten; the comma
            // operator guarantees this left-to-right order.
            x2 = x1, x1 = v, y2 = y1, y1 = y;
            v = y;
        }
        std::reverse(x.begin(), x.end());
    }
    Pcm out(pcm.size());
    // Filtering can push a loud sample past the 16-bit range, so values are clamped before the
    // cast, which would otherwise wrap them to the opposite sign.
    for (std::size_t i = 0; i < x.size(); ++i)
        out[i] = static_cast<std::int16_t>(std::clamp(std::lround(x[i]), -32768L, 32767L));
    return out;
}

// ---- files and the converter ------------------------------------------------

void save(const fs::path& path, const void* data, std::size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// Reads 16-bit samples, low byte first, whatever the host's byte order. An odd last byte is
// dropped, so 5 bytes give 2 samples, and a file that cannot be opened gives an empty signal.
Pcm load_pcm(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Pcm pcm(bytes.size() / 2);
    // Going through uint8_t keeps a byte such as 0xFF from being sign-extended and spoiling the
    // other half of the sample.
    for (std::size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                           (static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8));
    return pcm;
}

// Writes mono 16-bit PCM behind a 44-byte header. The whole file is built in memory first because
// the sizes come before the samples.
void save_wav(const fs::path& path, const Pcm& pcm, int rate)
{
    Bytes out;
    // Emits the lowest `bytes` bytes of v, least significant first, as RIFF requires; put(16, 4)
    // gives 10 00 00 00 in hex.
    const auto put = [&out](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    const auto tag = [&out](const char* t) { out.insert(out.end(), t, t + 4); };
    const auto data_size = static_cast<std::uint32_t>(pcm.size() * 2);
    // The RIFF size counts what follows its own field: 36 bytes of remaining header plus the data.
    // For 8000 samples, data_size is 16000 and the RIFF size 16036.
    tag("RIFF"), put(36 + data_size, 4), tag("WAVE");
    // A 16-byte format chunk: PCM, one channel, the sample rate, bytes per second (two per
    // sample), bytes per sample frame, bits per sample.
    tag("fmt "), put(16, 4), put(1, 2), put(1, 2), put(static_cast<std::uint32_t>(rate), 4),
        put(static_cast<std::uint32_t>(rate) * 2, 4), put(2, 2), put(16, 2);
    tag("data"), put(data_size, 4);
    for (std::int16_t s : pcm)
        put(static_cast<std::uint16_t>(s), 2);
    save(path, out.data(), out.size());
}

// Runs the converter; returns its standard error when it fails.
std::string convert(const std::string& bin, const Row& row, const fs::path& in, const fs::path& out)
{
    fs::remove(out);  // the converter appends
    // Derived from the output name, so rows running at the same time write to different files.
    // Only the final extension is replaced: "amrnb-12.2.pcm" becomes "amrnb-12.2.err".
    const fs::path err = fs::path(out).replace_extension(".err");
    std::vector<std::string> args{bin, row.keyword, in.string(), out.string()};
    if (!row.rate_arg.empty())
        args.push_back(row.rate_arg);
    // These pointers lead into the strings held by args, so args must not change from here until
    // the spawn. The list has to end with a null pointer.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The converter's standard output is discarded so that it cannot mix with the table printed on
    // ours. Standard error goes to a file, which needs no reading while the child runs; a full
    // pipe could stall it.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, bin.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // The pid is meaningful only when the spawn succeeded, so the wait is skipped otherwise.
    const bool ran = spawned == 0 && waitpid(pid, &status, 0) == pid;
    std::ifstream messages(err);
    std::string text((std::istreambuf_iterator<char>(messages)), std::istreambuf_iterator<char>());
    fs::remove(err);
    if (!ran)
        return "cannot run " + bin;
    // True when a signal ended the process, in which case there is no exit status to report.
    if (!WIFEXITED(status))
        return "voipconv did not finish";
    // Only the first line of the message is kept, so that the error fits on one table row. With no
    // newline, find returns npos and substr takes the whole text.
    if (WEXITSTATUS(status) != 0)
        return "voipconv exited with status " + std::to_string(WEXITSTATUS(status)) +
               (text.empty() ? "" : ": " + text.substr(0, text.find('\n')));
    // An empty string stands for success; measure_row scores the output only then.
    return {};
}

// ---- measuring ---------------------------------------------------------------

struct Result {
    // Empty when the row was measured; otherwise the scores keep their defaults and the report
    // prints this text in their place.
    std::string error;
    double bits_per_second = 0;
    quality::Scores scores;
};

// An empty `formats` selects all rows, an empty `keep` means a scratch folder that is removed at
// the end, and empty `recordings` means the default corpora. hardware_concurrency() may return 0
// when the count is unknown, hence the floor of one job.
struct Options {
    std::string voipconv = VOIPCONV_BIN;
    std::vector<std::string> formats;
    std::string keep;
    unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::string> recordings;
    bool list = false;
};

// Calls `work(i)` for every i below `count` on up to `jobs` threads.
void parallel_for(std::size_t count, unsigned jobs, const std::function<void(std::size_t)>& work)
{
    // The shared counter hands each index to exactly one thread, so a slow item does not hold up
    // the others. `work` must not let an exception escape, since that would end the whole program;
    // both callers in run() catch inside their lambdas. A count of 0 starts no threads.
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < std::min<std::size_t>(jobs, count); ++t)
        threads.emplace_back([&] {
            for (std::size_t i; (i = next++) < count;)
                work(i);
        });
    for (auto& t : threads)
        t.join();
}

// The in-process rows' payloads are named apart, since the converter does not
// take them although their row names carry its keyword.
std::string input_name(const Row& row)
{
    if (row.decode)
        return row.name + ".in-process.dump";
    return row.name + (row.stream ? ".raw" : ".dump");
}

// Takes one row from speech to scores, leaving its files in `dir`, which must already exist. File
// names come from the row's name, so rows sharing a folder need distinct names.
Result measure_row(const Options& options, const Row& row, const Pcm& pcm, const fs::path& dir)
{
    Result result;
    const Packets packets = row.encode(pcm);
    Bytes input;
    std::size_t payload = 0;
    for (const Bytes& p : packets)
        payload += p.size();
    // A stream row's packets are joined with nothing between them; the others are wrapped by
    // make_dump. The payload was summed beforehand, so whatever the dump adds does not count
    // towards the bit rate.
    if (row.stream)
        for (const Bytes& p : packets)
            input.insert(input.end(), p.begin(), p.end());
    else
        input = encoders::make_dump(packets);
    // Bytes become bits, divided by the duration, which is samples over rate. With 20 bytes for
    // each 160 samples at 8000 Hz this gives 8 * 20 * 8000 / 160 = 8000 bit/s.
    result.bits_per_second = 8.0 * static_cast<double>(payload) * row.rate / static_cast<double>(pcm.size());
    const fs::path in = dir / input_name(row);
    const fs::path out = dir / (row.name + ".pcm");
    save(in, input.data(), input.size());
    // In-process output is also written to the .pcm file and read back below, so both kinds of row
    // share the same scoring and --keep code.
    if (row.decode) {
        const Pcm decoded = row.decode(packets);
        save(out, decoded.data(), decoded.size() * sizeof decoded[0]);
    } else {
        result.error = convert(options.voipconv, row, in, out);
    }
    if (result.error.empty()) {
        const Pcm decoded = load_pcm(out);
        result.scores = quality::measure(pcm, decoded, row.rate);
        if (!options.keep.empty())
            save_wav(fs::path(out).replace_extension(".wav"), decoded, row.rate);
    }
    // Removing each row's files straight away keeps the scratch folder small during a long run; a
    // failed conversion is cleaned up here too.
    if (options.keep.empty()) {
        fs::remove(in);
        fs::remove(out);
    }
    return result;
}

// A keyword selects all rows that carry it: "opus" picks nine, whereas "opus8k-8" picks one.
bool chosen(const Options& options, const Row& row)
{
    if (options.formats.empty())
        return true;
    return std::any_of(options.formats.begin(), options.formats.end(),
                       [&](const std::string& f) { return f == row.name || f == row.keyword; });
}

// Empty items are dropped, so "opus,,gsm" gives two names. A list of commas alone gives none,
// which chosen() treats as no restriction.
std::vector<std::string> split(const std::string& list)
{
    std::vector<std::string> out;
    std::stringstream in(list);
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty())
            out.push_back(item);
    return out;
}

const char kUsage[] =
    "usage: voipconv_quality [OPTION...] [RECORDING...]\n"
    "\n"
    "Measures the speech quality of every format: speech is encoded, written as\n"
    "a payload dump, converted by the real voipconv and compared with the input.\n"
    "G.729 at 6.4 and 11.8 kbit/s, which the converter does not take, goes through\n"
    "the same decoder in-process.\n"
    "\n"
    "With no RECORDING it uses two corpora and reports them separately:\n"
    "  sentences  the pocketsphinx test sentences (pocketsphinx-testdata; 16 kHz, 44 s)\n"
    "  words      the spoken words of ktuberling-data in six languages (44.1 kHz, 11 min)\n"
    "Speech is brought to each format's rate with sox. A format is measured only on\n"
    "speech recorded at its rate or above, so formats above 16 kHz use the words alone.\n"
    "Rumble below 50 Hz, which every codec drops, is filtered out of the speech first.\n"
    "\n"
    "A RECORDING is any file sox reads (WAV, FLAC, Ogg...); headerless 16-bit\n"
    "little-endian mono is given with its rate after a colon: speech.raw:16000.\n"
    "\n"
    "Options:\n"
    "  --formats LIST   only these rows, by name or keyword, comma-separated\n"
    "                   (--formats opus,amrnb-12.2); --list shows the rows\n"
    "  --keep DIR       keep the files written, in DIR/<recording>/: for each row\n"
    "                   <row>.dump (or .raw), the converter's <row>.pcm and a\n"
    "                   <row>.wav, and input-<rate>.wav, the speech that went in;\n"
    "                   the in-process rows' input is <row>.in-process.dump,\n"
    "                   which voipconv does not take\n"
    "  --jobs N         rows measured at once (default: one per core)\n"
    "  --voipconv PATH  the converter to run (default: the one built with this program)\n"
    "  --list           print the rows and exit\n"
    "  --help           print this and exit\n"
    "\n"
    "Columns: bit/s of payload (a dump's count bytes not counted);\n"
    "SNR over the whole recording and segmental SNR (mean over 20 ms frames that\n"
    "hold speech, each clamped to -10..35 dB), both after the decoded speech is\n"
    "aligned in time and in phase (the phase of the whole-file cross-spectrum is\n"
    "taken out, magnitudes are left alone); LSD, the log-spectral distance over the\n"
    "same frames; the delay found.\n";

Options parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Moves i on to the value it returns, so that the loop does not then read the value as an
        // option or a recording.
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw std::runtime_error(a + " needs a value");
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (a == "--formats") {
            o.formats = split(value());
        } else if (a == "--keep") {
            o.keep = value();
        } else if (a == "--jobs") {
            // atoi gives 0 for text that is not a number, which the max turns into one job.
            o.jobs = static_cast<unsigned>(std::max(1, std::atoi(value().c_str())));
        } else if (a == "--voipconv") {
            o.voipconv = value();
        } else if (a == "--list") {
            // A lone "-" fails the length test here and is taken as a recording name.
            o.list = true;
        } else if (a.size() > 1 && a[0] == '-') {
            throw std::runtime_error("unknown option " + a + " (see --help)");
        } else {
            o.recordings.push_back(a);
        }
    }
    return o;
}

int run(int argc, char** argv)
{
    const Options options = parse(argc, argv);
    const auto started = std::chrono::steady_clock::now();
    std::vector<Row> rows;
    // Moving out of the elements is fine because the vector is a temporary that lives just as long
    // as this loop.
    for (Row& row : quality::all_rows())
        if (chosen(options, row))
            rows.push_back(std::move(row));
    // Each requested name has to match something, so one misspelt entry stops the run instead of
    // silently shrinking the report. It also means that `rows` is not empty when names were given.
    for (const std::string& f : options.formats)
        if (std::none_of(rows.begin(), rows.end(), [&](const Row& r) { return f == r.name || f == r.keyword; }))
            throw std::runtime_error("no row is named " + f + " (see --list)");
    // Fetches a fresh set because the chosen rows were moved out of the first one. The listing
    // ignores --formats, though an unknown name has already been rejected above.
    if (options.list) {
        for (const Row& row : quality::all_rows()) {
            if (row.decode)
                std::printf("%-12s %6d Hz  in-process: voipconv does not take these frames\n", row.name.c_str(),
                            row.rate);
            else
                std::printf("%-12s %6d Hz  voipconv %s%s%s\n", row.name.c_str(), row.rate, row.keyword.c_str(),
                            row.rate_arg.empty() ? "" : " ", row.rate_arg.c_str());
        }
        return 0;
    }
    if (!fs::exists(options.voipconv))
        throw std::runtime_error("no converter at " + options.voipconv + " (see --voipconv)");

    std::vector<Corpus> corpora;
    if (options.recordings.empty()) {
        corpora = default_corpora();
    } else {
        std::set<std::string> names;
        for (const auto& r : options.recordings)
            corpora.push_back(recording_corpus(r, names));
    }

    // The speech each corpus needs, one load per rate, then every row on it.
    struct Task {
        std::size_t corpus;
        std::size_t row;
    };
    std::vector<Task> tasks;
    // Keyed by corpus index and rate, so rows with the same rate share one copy of the speech.
    std::map<std::pair<std::size_t, int>, Pcm> speech_at;
    for (std::size_t c = 0; c < corpora.size(); ++c)
        for (std::size_t r = 0; r < rows.size(); ++r)
            if (rows[r].rate <= corpora[c].band) {
                tasks.push_back({c, r});
                // Creates an empty entry if there is none yet. All insertions must happen here,
                // before any thread starts: the workers look entries up without a lock, which is
                // sound only while the map's structure stays fixed.
                speech_at[{c, rows[r].rate}];
            }
    // A recording below every chosen row's rate is told so, not left out of
    // the report in silence.
    std::vector<std::string> unmeasured(corpora.size());
    // Dereferencing is valid only because `rows` holds at least one element, which the name check
    // above ensures for a filtered list.
    const Row& lowest = *std::min_element(rows.begin(), rows.end(),
                                          [](const Row& a, const Row& b) { return a.rate < b.rate; });
    for (std::size_t c = 0; c < corpora.size(); ++c)
        if (std::none_of(tasks.begin(), tasks.end(), [c](const Task& t) { return t.corpus == c; })) {
            std::ostringstream why;
            why << corpora[c].description << " is recorded at " << corpora[c].band / 1000.0
                << " kHz, below every row chosen (the lowest, " << lowest.name << ", runs at "
                << lowest.rate / 1000.0 << " kHz); a row is measured only on speech recorded at its rate or above";
            unmeasured[c] = why.str();
        }
    // Checked before the scratch folder is created, so this exit leaves nothing behind on disk.
    if (tasks.empty()) {
        std::string all;
        for (const std::string& why : unmeasured)
            all += (all.empty() ? "" : "\n") + why;
        throw std::runtime_error(all);
    }
    fs::path root;
    if (options.keep.empty()) {
        // mkdtemp overwrites the six X characters in place with a unique suffix, so it needs a
        // writable string, and the result is read back from the same one.
        std::string pattern = (fs::temp_directory_path() / "voipconv-quality-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot make a scratch folder");
        root = pattern;
    } else {
        root = options.keep;
    }

    // The map's keys are copied to a vector because parallel_for works by index.
    std::vector<std::pair<std::size_t, int>> loads;
    for (const auto& [key, pcm] : speech_at)
        loads.push_back(key);
    std::vector<std::string> load_errors(loads.size());
    parallel_for(loads.size(), options.jobs, [&](std::size_t i) {
        const auto [c, rate] = loads[i];
        try {
            // Each thread fills a different entry, so no lock is needed. The measuring stage
            // starts only after all loads have joined and then just reads them.
            Pcm& pcm = speech_at.at(loads[i]);
            pcm = without_rumble(corpora[c].load(rate), rate);
            // Two rates of one corpus may reach this together; a folder that already exists is not
            // an error.
            fs::create_directories(root / corpora[c].name);
            if (!options.keep.empty())
                save_wav(root / corpora[c].name / ("input-" + std::to_string(rate) + ".wav"), pcm, rate);
        } catch (const std::exception& e) {
            load_errors[i] = e.what();
        }
    });
    // Unlike a failed row, a failed load stops the run, and only the first message in key order is
    // reported.
    for (const auto& e : load_errors)
        if (!e.empty())
            throw std::runtime_error(e);

    // Sized in advance so that each thread writes its own element and the vector never reallocates
    // under them.
    std::vector<Result> results(tasks.size());
    std::atomic<std::size_t> finished{0};
    std::mutex progress;
    // Progress is shown only on a terminal, so redirected error output is not filled with carriage
    // returns.
    const bool tty = isatty(STDERR_FILENO);
    parallel_for(tasks.size(), options.jobs, [&](std::size_t i) {
        const Task& t = tasks[i];
        try {
            results[i] = measure_row(options, rows[t.row], speech_at.at({t.corpus, rows[t.row].rate}),
                                     root / corpora[t.corpus].name);
        } catch (const std::exception& e) {
            results[i].error = e.what();
        }
        const std::size_t n = ++finished;
        if (tty) {
            const std::lock_guard lock(progress);
            std::fprintf(stderr, "\r%zu of %zu measured", n, tasks.size());
        }
    });
    // Overwrites the progress text with 40 spaces and returns to the line's start before the
    // report begins.
    if (tty)
        std::fprintf(stderr, "\r%*s\r", 40, "");

    for (std::size_t c = 0; c < corpora.size(); ++c) {
        const Corpus& corpus = corpora[c];
        if (!unmeasured[c].empty()) {
            std::printf("%s: %s\n\n", corpus.name.c_str(), unmeasured[c].c_str());
            continue;
        }
        // Keys sort by corpus and then rate, and rates are positive, so this finds the corpus's
        // lowest loaded rate. One exists because corpora without tasks were skipped above. Any
        // rate would serve for the duration: 80000 samples at 8000 Hz print as 10.0 s.
        const auto any = speech_at.lower_bound({c, 0});
        std::printf("%s: %s, recorded at %g kHz, %.1f s\n", corpus.name.c_str(), corpus.description.c_str(),
                    corpus.band / 1000.0, static_cast<double>(any->second.size()) / any->first.second);
        std::printf("  %-12s %6s %7s %7s %7s %6s %7s\n", "format", "kHz", "bit/s", "SNR", "segSNR", "LSD", "delay");
        std::printf("  %-12s %6s %7s %7s %7s %6s %7s\n", "", "", "", "dB", "dB", "dB", "ms");
        // Tasks were created in row order, so the table follows all_rows() whichever thread
        // finished first.
        for (std::size_t i = 0; i < tasks.size(); ++i) {
            if (tasks[i].corpus != c)
                continue;
            const Row& row = rows[tasks[i].row];
            const Result& r = results[i];
            if (!r.error.empty()) {
                std::printf("  %-12s %6g  %s\n", row.name.c_str(), row.rate / 1000.0, r.error.c_str());
                continue;
            }
            // The delay is counted in samples at the row's rate; 40 samples at 8000 Hz print as
            // 5.00 ms.
            std::printf("  %-12s %6g %7.0f %7.2f %7.2f %6.2f %7.2f\n", row.name.c_str(), row.rate / 1000.0,
                        r.bits_per_second, r.scores.snr, r.scores.segmental_snr, r.scores.lsd,
                        1000.0 * static_cast<double>(r.scores.delay) / row.rate);
        }
        std::printf("\n");
    }
    // Names the rows that no corpus could serve: with a single 16 kHz recording, the chosen 24 and
    // 32 kHz rows are listed here.
    for (std::size_t r = 0; r < rows.size(); ++r)
        if (std::none_of(tasks.begin(), tasks.end(), [r](const Task& t) { return t.row == r; }))
            std::printf("%s not measured: no recording at %g kHz or above\n", rows[r].name.c_str(),
                        rows[r].rate / 1000.0);
    // Only the scratch folder is deleted; a folder given with --keep is left in place with
    // whatever it held before.
    if (options.keep.empty())
        fs::remove_all(root);
    else
        std::printf("files kept in %s\n", root.c_str());
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    std::printf("measured in %.0f s\n", took.count());
    // The exit status reflects rows that could not be measured because of an error. Poor scores,
    // and rows or recordings left out because of their rate, do not change it.
    const bool failed = std::any_of(results.begin(), results.end(), [](const Result& r) { return !r.error.empty(); });
    return failed ? 1 : 0;
}

}  // namespace

// Errors that stop the whole run, such as a bad option or a failed load, arrive here as exceptions
// and give status 1, the same as a run with failed rows.
int main(int argc, char** argv)
{
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "voipconv_quality: %s\n", e.what());
        return 1;
    }
}
