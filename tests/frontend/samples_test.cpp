// Every bundled sample converted by the real binary, its output pinned by
// SHA-256: any change to what the converter writes for a format shows here.
#include "tests/frontend/sha256.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

struct Sample {
    const char* file;  // <keyword>[-<rate argument>].dump or .raw
    const char* sha256;
};

// When a sample is remade (the g729, g723, silk and isac ones come from our own
// encoders), convert it and put the new hash in its row:
//   voipconv KEYWORD samples/FILE out.pcm [RATE] && sha256sum out.pcm
constexpr Sample kSamples[] = {
    {"amrnb.dump", "c6dc4bc6c1451385c06cfee7181aa74fb20b8215dd420c7725a2ccfa7817a8cf"},
    {"g722-64000.raw", "e9c8f81c32f075059a359087d26459bc80377837663671ca26f5aa9cd6056c4e"},
    {"g723.dump", "fe91a089a830bf53012d4d3e442c2322b1ea5046c4baa46d75489992198b654c"},
    {"g729.dump", "3710881a0adf259f6cf77f501ee924bacfe0527bf0ff3d1ea1e681684479a8a4"},
    {"gsm.dump", "e0b14380c4a10b69057de82add48367cd6556fea277f6a991d5af7127c243c76"},
    {"ilbc.raw", "d9539f963a5d965dbe10c5b7b476541a011ed78166f4b19508fff3f7c71db89e"},
    {"isac-32000.dump", "a70ea97a6952a2de8a1f074984ced7afdc7409be21dbc22d9a81502677c7d575"},
    {"opus-16000.dump", "f0a0b629e35bb78524078b275ba8465ee82fe3c0165d506386613bc1216b4ae9"},
    {"silk-24000.dump", "24778cb652d4ec9fceadcd8d3f4cb42242ad8add9fa6d56749c02b9fb87078e3"},
    {"siren-16000.dump", "6d2ca1d963935b0e3717a4d85a814c139b7d91c568247381a966c49a34826c14"},
    {"speex.dump", "b5718e7c9f2a116f23138da5b654a9c31bb0cd770233055fefcf4634ce1070c9"},
};

void PrintTo(const Sample& sample, std::ostream* os)
{
    *os << sample.file;
}

std::string keyword_of(const std::string& file)
{
    const std::string stem = fs::path(file).stem().string();
    return stem.substr(0, stem.find('-'));
}

class BundledSample : public ::testing::TestWithParam<Sample> {};

TEST_P(BundledSample, ConvertsToPinnedOutput)
{
    const std::string file = GetParam().file;
    const std::string stem = fs::path(file).stem().string();
    const std::string keyword = keyword_of(file);
    std::vector<std::string> args{keyword, (fs::path(VOIPCONV_SAMPLES_DIR) / file).string()};
    ScratchDir dir;
    args.push_back(dir.path("out").string());
    if (const auto dash = stem.find('-'); dash != std::string::npos)
        args.push_back(stem.substr(dash + 1));

    const RunResult r = run_voipconv(args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    // The Speex library notes on standard error that a packet outgrew its
    // buffer; every other format converts silently.
    if (keyword != "speex") {
        EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(sha256_hex(read_file(dir.path("out"))), GetParam().sha256);
}

INSTANTIATE_TEST_SUITE_P(Samples, BundledSample, ::testing::ValuesIn(kSamples),
                         [](const auto& info) { return keyword_of(info.param.file); });

TEST(BundledSamples, EveryOneHasAPinnedHash)
{
    for (const auto& entry : fs::directory_iterator(VOIPCONV_SAMPLES_DIR)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(std::any_of(std::begin(kSamples), std::end(kSamples),
                                [&](const Sample& s) { return name == s.file; }))
            << name;
    }
}

TEST(Sha256, KnownDigests)
{
    EXPECT_EQ(sha256_hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const std::string abc = "abc";
    EXPECT_EQ(sha256_hex(Bytes(abc.begin(), abc.end())),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Two blocks of padding: 56 bytes leave no room for the length in the first.
    const std::string two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    EXPECT_EQ(sha256_hex(Bytes(two.begin(), two.end())),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

}  // namespace
