// The tools, the benchmark and the quality program as their users call them:
// asked for their usage they print it and touch nothing, and the sample
// writers say when they cannot write what they were asked to.
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Program {
    const char* name;
    const char* bin;
};

void PrintTo(const Program& p, std::ostream* os)
{
    *os << p.name;
}

const Program kPrograms[] = {
    {"make_samples", MAKE_SAMPLES},
    {"make_silk_sample", MAKE_SILK_SAMPLE},
    {"make_isac_sample", MAKE_ISAC_SAMPLE},
    {"isac_encoder_stats", ISAC_ENCODER_STATS},
    {"pcm_stats", PCM_STATS},
    {"voipconv_bench", VOIPCONV_BENCH},
    {"voipconv_quality", VOIPCONV_QUALITY},
};

// Runs a program with the scratch folder as its working folder, where a
// program that takes an argument for a file name would write.
testsupport::RunResult run_in(const fs::path& dir, const std::string& bin, const std::vector<std::string>& args)
{
    const fs::path before = fs::current_path();
    fs::current_path(dir);
    auto run = testsupport::run_program(bin, args);
    fs::current_path(before);
    return run;
}

class ToolUsage : public ::testing::TestWithParam<std::tuple<Program, const char*>> {};

TEST_P(ToolUsage, AskedForUsagePrintsItAndWritesNothing)
{
    const auto& [program, flag] = GetParam();
    testsupport::ScratchDir dir;
    const auto run = run_in(dir.dir(), program.bin, {flag});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind(std::string("usage: ") + program.name + " ", 0), 0u) << run.out.substr(0, 200);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(fs::is_empty(dir.dir()));
}

INSTANTIATE_TEST_SUITE_P(Programs, ToolUsage, ::testing::Combine(::testing::ValuesIn(kPrograms),
                                                                 ::testing::Values("--help", "-h")),
                         [](const auto& info) {
                             const std::string flag = std::get<1>(info.param);
                             return std::string(std::get<0>(info.param).name) + (flag == "-h" ? "_h" : "_help");
                         });

// make_samples writes eleven files into a folder; where it cannot, it must
// fail before anyone takes the folder for a set of samples.
struct UnwritableSamples {
    const char* name;
    bool make_folder;          // the folder exists
    const char* in_the_way;    // a folder named like the file first written, or none
};

void PrintTo(const UnwritableSamples& c, std::ostream* os)
{
    *os << c.name;
}

class MakeSamplesFailure : public ::testing::TestWithParam<UnwritableSamples> {};

TEST_P(MakeSamplesFailure, SaysSoAndFails)
{
    const auto& c = GetParam();
    testsupport::ScratchDir dir;
    const fs::path folder = dir.path("samples");
    if (c.make_folder)
        fs::create_directory(folder);
    if (c.in_the_way != nullptr)
        fs::create_directory(folder / c.in_the_way);
    const auto run = testsupport::run_program(MAKE_SAMPLES, {folder.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.in_the_way != nullptr ? (folder / c.in_the_way).string() : folder.string()),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.out, "");
}

INSTANTIATE_TEST_SUITE_P(Folders, MakeSamplesFailure,
                         ::testing::Values(UnwritableSamples{"MissingFolder", false, nullptr},
                                           UnwritableSamples{"FileCannotBeWritten", true, "speex.dump"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Runs `bin` with its standard output on a pseudo-terminal; what reached the
// terminal is returned as the output.
testsupport::RunResult run_on_terminal(const std::string& bin)
{
    testsupport::RunResult result;
    testsupport::ScratchDir tmp;
    const fs::path err_path = tmp.path("stderr");
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return result;
    // Opened here before the fork, so that the terminal hangs up only when
    // the program has ended.
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    const pid_t pid = fork();
    if (pid == 0) {
        if (dup2(slave, STDOUT_FILENO) < 0 || std::freopen(err_path.c_str(), "w", stderr) == nullptr)
            _exit(127);
        char* argv[] = {const_cast<char*>(bin.c_str()), nullptr};
        execv(bin.c_str(), argv);
        _exit(127);
    }
    close(slave);
    // Read as it comes, so that a program writing much does not stall on a full terminal.
    for (char buffer[4096];;) {
        const ssize_t n = read(master, buffer, sizeof(buffer));
        if (n <= 0)
            break;
        result.out.append(buffer, static_cast<std::size_t>(n));
    }
    close(master);
    int wstatus = 0;
    if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus))
        result.status = WEXITSTATUS(wstatus);
    const auto err = testsupport::read_file(err_path);
    result.err.assign(err.begin(), err.end());
    return result;
}

TEST(MakeIsacSample, RefusesToWriteBinaryToATerminal)
{
    const auto run = run_on_terminal(MAKE_ISAC_SAMPLE);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("terminal"), std::string::npos) << run.err;
}

}  // namespace
