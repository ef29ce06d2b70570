// The operation table, its records, sizes, magic words and the small entry
// points of the G.729 layer, driven the way the converter's driver uses them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codec/g729/internal.h"
#include "codec/g729/g729.h"
#include "primitives/common/aligned.h"
#include "tests/g729/frame_packer.h"

namespace {

// Exercises the layer from the outside: first the function table, info records and size queries,
// then init, reinit and decode on memory the tests own, and last the whole call sequence through
// the table. A handle is one block of 32-bit words, with the direction in word 0 and the codec
// state from word 1 on, which itself starts with its size and magic word. The tests therefore pass
// the block to the table's calls but the address one word later to the calls that take a bare
// state. This helper reads such a word by memcpy, which needs no alignment or matching type.
std::int32_t word(const void* p, int index)
{
    std::int32_t w;
    std::memcpy(&w, static_cast<const char*>(p) + 4 * index, 4);
    return w;
}

TEST(G729Layer, TableHoldsTheEightOperationsInSlotOrder)
{
    const CodecFunctions* f = g729_codec_functions();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->get_info, &g729_get_info);
    EXPECT_EQ(f->num_alloc, &g729_num_alloc);
    EXPECT_EQ(f->mem_alloc, &g729_mem_alloc);
    EXPECT_EQ(f->init, &g729_init);
    EXPECT_EQ(f->reinit, &g729_reinit);
    EXPECT_EQ(f->control, &g729_control);
    EXPECT_EQ(f->encode, &g729_encode);
    EXPECT_EQ(f->decode, &g729_decode);
    // One frame is 80 samples of 16 bits, hence 160 bytes.
    EXPECT_EQ(g729_pcm_frame_bytes(), 160);
}

TEST(G729Layer, GetInfoWithNullHandsOutOneStaticRecordClearedEachTime)
{
    CodecInfo info{};
    ASSERT_EQ(g729_get_info(nullptr, &info), CODEC_OK);
    EXPECT_STREQ(info.name, "G729");
    EXPECT_EQ(info.max_bitstream_bytes, 15);
    ASSERT_NE(info.options, nullptr);
    ASSERT_NE(info.pcm_type, nullptr);
    EXPECT_EQ(info.pcm_type->sample_rate, 8000);
    EXPECT_EQ(info.pcm_type->spare, 8);

    // Dirty the shared record through the returned pointer, so the zeros seen after the second
    // call can only come from that call clearing it. A caller must therefore apply its settings
    // after get_info(nullptr), not before.
    info.options->direction = CODEC_DIRECTION_DECODE;
    info.options->modes.variant = G729_VARIANT_E;
    info.options->modes.spare = 1;
    info.options->modes.vad = 1;
    CodecInfo again{};
    ASSERT_EQ(g729_get_info(nullptr, &again), CODEC_OK);
    EXPECT_EQ(again.options, info.options);
    EXPECT_EQ(again.options->direction, 0);
    EXPECT_EQ(again.options->modes.variant, 0);
    EXPECT_EQ(again.options->modes.spare, 0);
    EXPECT_EQ(again.options->modes.vad, 0);
}

TEST(G729Layer, GetInfoWithCallerRecordsFillsThemAndKeepsTheSettings)
{
    // The spare fields start nonzero (7, 5 and 6) to show that the call clears them, while
    // direction, variant and VAD must come through unchanged.
    CodecOptions options{CODEC_DIRECTION_DECODE, 7, {G729_VARIANT_A, 1, 1, 5, 6}};
    PcmType pcm{0, 0};
    CodecInfo info{};
    info.options = &options;
    info.pcm_type = &pcm;
    // Only the address of this variable is used: a non-null first argument makes the call work on
    // the caller's records instead of the static ones.
    int caller = 0;
    ASSERT_EQ(g729_get_info(&caller, &info), CODEC_OK);
    EXPECT_EQ(info.options, &options);
    EXPECT_EQ(pcm.sample_rate, 8000);
    EXPECT_EQ(options.direction, CODEC_DIRECTION_DECODE);
    EXPECT_EQ(options.modes.variant, G729_VARIANT_A);
    EXPECT_EQ(options.modes.vad, 1);
    EXPECT_EQ(options.spare, 0);
    EXPECT_EQ(options.modes.spare2, 0);
    EXPECT_EQ(options.modes.spare3, 0);
}

struct BankCase {
    std::int32_t direction;
    G729Variant variant;
    CodecResult result;
    // Compared only when result is CODEC_OK; the failing rows carry 0 as a filler.
    std::int32_t size;
};

class G729BankSize : public ::testing::TestWithParam<BankCase> {};

TEST_P(G729BankSize, MemAllocReportsStatePlusDirectionWord)
{
    const BankCase c = GetParam();
    CodecOptions options{c.direction, 0, {c.variant, 0, 0, 0, 0}};
    std::int32_t count = 0;
    ASSERT_EQ(g729_num_alloc(&options, &count), CODEC_OK);
    EXPECT_EQ(count, 1);
    // The bank starts with a non-null pointer and a size of -1, so the null pointer expected below
    // must have been written by mem_alloc. That holds for the failing rows too.
    MemBank bank{&count, -1};
    EXPECT_EQ(g729_mem_alloc(&options, &bank), c.result);
    EXPECT_EQ(bank.memory, nullptr);
    if (c.result == CODEC_OK) {
        EXPECT_EQ(bank.size, c.size);
    }
}

// Each size includes 4 bytes for the direction word, so 4836 stands for a decoder state of 4832
// bytes. Variant A needs a smaller decoder state than the others. The last three rows go just
// outside the accepted variants and directions.
INSTANTIATE_TEST_SUITE_P(Cases, G729BankSize,
                         ::testing::Values(BankCase{1, G729_VARIANT_PLAIN, CODEC_OK, 4836},
                                           BankCase{1, G729_VARIANT_A, CODEC_OK, 3696},
                                           BankCase{1, G729_VARIANT_D, CODEC_OK, 4836},
                                           BankCase{1, G729_VARIANT_E, CODEC_OK, 4836},
                                           BankCase{1, G729_VARIANT_I, CODEC_OK, 4836},
                                           BankCase{0, G729_VARIANT_PLAIN, CODEC_OK, 6256},
                                           BankCase{1, 5, CODEC_ERR_FAILED, 0},
                                           BankCase{1, -1, CODEC_ERR_FAILED, 0},
                                           BankCase{2, G729_VARIANT_PLAIN, CODEC_ERR_FAILED, 0}));

TEST(G729Layer, SizeQueriesMatchTheStateLayout)
{
    std::int32_t size = 0;
    EXPECT_EQ(g729_decoder_size(G729_VARIANT_A, &size), CODEC_OK);
    EXPECT_EQ(size, G729_DECODER_SIZE_A);
    EXPECT_EQ(g729_decoder_size(G729_VARIANT_I, &size), CODEC_OK);
    EXPECT_EQ(size, G729_DECODER_SIZE);
    // A marker value: a refused variant must leave the caller's size untouched.
    size = 123;
    EXPECT_EQ(g729_decoder_size(5, &size), CODEC_ERR_INVALID);
    EXPECT_EQ(size, 123);
    EXPECT_EQ(g729_dispersion_state_size(&size), CODEC_OK);
    EXPECT_EQ(size, 36);
    EXPECT_EQ(g729_postfilter_state_size(&size), CODEC_OK);
    EXPECT_EQ(size, 1140);
    EXPECT_EQ(g729_dtx_state_size(&size), CODEC_OK);
    EXPECT_EQ(size, 340);
    EXPECT_EQ(g729_fixed_size_query(&size), CODEC_OK);
    EXPECT_EQ(size, 10280);
    EXPECT_EQ(g729_fixed_size_query(nullptr), CODEC_ERR_NULL);
}

// Every size query and state call beside the operation table refuses a null
// place to write with CODEC_ERR_NULL, whatever else it is given.
TEST(G729Layer, EntryPointsRefuseANullPlaceToWrite)
{
    // The lambdas capture nothing, so they convert to plain function pointers, and call labels the
    // row in a failure message.
    struct Row {
        const char* call;
        CodecResult (*run)();
    };
    // The bad variant rows fix the order of the checks: g729_decoder_size(5, ...) gives
    // CODEC_ERR_INVALID when it has a place to write, but the null pointer must win here.
    const Row rows[] = {
        {"g729_decoder_size", [] { return g729_decoder_size(G729_VARIANT_PLAIN, nullptr); }},
        {"g729_decoder_size, bad variant", [] { return g729_decoder_size(5, nullptr); }},
        {"g729_decoder_init", [] { return g729_decoder_init(nullptr, G729_VARIANT_PLAIN); }},
        {"g729_encoder_size", [] { return g729_encoder_size(G729_VARIANT_PLAIN, nullptr); }},
        {"g729_encoder_size, bad variant", [] { return g729_encoder_size(5, nullptr); }},
        {"g729_set_vad", [] { return g729_set_vad(nullptr, 1); }},
        {"g729_set_vad, off", [] { return g729_set_vad(nullptr, 0); }},
        {"g729_vad_state_size", [] { return g729_vad_state_size(nullptr); }},
        {"g729_music_state_size", [] { return g729_music_state_size(nullptr); }},
        {"g729_dtx_state_size", [] { return g729_dtx_state_size(nullptr); }},
        {"g729_dispersion_state_size", [] { return g729_dispersion_state_size(nullptr); }},
        {"g729_postfilter_state_size", [] { return g729_postfilter_state_size(nullptr); }},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.run(), CODEC_ERR_NULL) << r.call;
}

TEST(G729Layer, InitTagsEachDirectionWithItsMagicWord)
{
    for (std::int32_t direction : {0, 1}) {
        CodecOptions options{direction, 0, {G729_VARIANT_PLAIN, 0, 1, 0, 0}};
        MemBank bank{};
        ASSERT_EQ(g729_mem_alloc(&options, &bank), CODEC_OK);
        // The nonzero fill makes sure that the three header words checked below are written by
        // init and not left over from zeroed memory. Words also give the block 4-byte alignment.
        std::vector<std::uint32_t> memory(bank.size / 4 + 1, 0xA5A5A5A5u);
        bank.memory = memory.data();
        CodecHandle handle = nullptr;
        ASSERT_EQ(g729_init(&options, &bank, &handle), CODEC_OK);
        EXPECT_EQ(handle, memory.data());
        EXPECT_EQ(word(handle, 0), direction);
        // The state's own size word leaves out the direction word in front of it, hence the 4
        // bytes less than the bank.
        EXPECT_EQ(word(handle, 1), bank.size - 4);
        EXPECT_EQ(static_cast<std::uint32_t>(word(handle, 2)),
                  direction == 1 ? G729_DECODER_MAGIC : G729_ENCODER_MAGIC);
    }
}

TEST(G729Layer, InitWithAnotherDirectionFailsAndLeavesItInTheHandle)
{
    std::vector<std::uint32_t> memory(G729_DECODER_SIZE / 4 + 1, 0);
    // The state size plus 4 bytes for the direction word, the same sum that mem_alloc reports.
    MemBank bank{memory.data(), G729_DECODER_SIZE + 4};
    CodecOptions options{2, 0, {G729_VARIANT_PLAIN, 0, 0, 0, 0}};
    CodecHandle handle = nullptr;
    EXPECT_EQ(g729_init(&options, &bank, &handle), CODEC_ERR_FAILED);
    // Word 0 is written even though the direction is refused, so its content does not prove that
    // init succeeded.
    EXPECT_EQ(word(memory.data(), 0), 2);
    // A valid direction does not rescue an unknown variant, neither in init nor in reinit.
    options.direction = 1;
    options.modes.variant = 7;
    EXPECT_EQ(g729_init(&options, &bank, &handle), CODEC_ERR_FAILED);
    CodecModes modes{9, 0, 0, 0, 0};
    EXPECT_EQ(g729_reinit(&modes, handle), CODEC_ERR_FAILED);
}

TEST(G729Layer, DecodeRejectsStatesThatWereNeverSetUp)
{
    std::vector<std::uint32_t> memory(G729_DECODER_SIZE / 4 + 1, 0);
    memory[0] = CODEC_DIRECTION_DECODE;  // size word stays 0
    std::uint8_t frame[10] = {};
    std::int16_t pcm[80];
    Bitstream bits{frame, 15, G729_FRAME_8K, 0};
    PcmStream out{pcm, 160, {0, 0}, 0};
    EXPECT_EQ(g729_decode(memory.data(), &bits, &out), CODEC_ERR_FAILED);
    // The same zeroed state gives two different codes: decode_frame names the size word as the
    // cause, while the table's decode reports the general CODEC_ERR_FAILED.
    EXPECT_EQ(g729_decode_frame(memory.data() + 1, frame, G729_FRAME_8K, pcm), CODEC_ERR_SIZE);

    // The init call fills in a valid size and magic word, so that overwriting the magic next
    // leaves it as the only fault. memory[2] is word 1 of the state, since the state begins at
    // memory[1].
    ASSERT_EQ(g729_decoder_init(memory.data() + 1, G729_VARIANT_PLAIN), CODEC_OK);
    memory[2] = G729_ENCODER_MAGIC;
    EXPECT_EQ(g729_decode_frame(memory.data() + 1, frame, G729_FRAME_8K, pcm), CODEC_ERR_INVALID);
    EXPECT_EQ(g729_decode(memory.data(), &bits, &out), CODEC_ERR_FAILED);
}

TEST(G729Layer, DecodeFrameChecksPointersInOrderEvenForFramesWithoutBits)
{
    std::vector<std::uint32_t> memory(G729_DECODER_SIZE / 4, 0);
    ASSERT_EQ(g729_decoder_init(memory.data(), G729_VARIANT_PLAIN), CODEC_OK);
    std::uint8_t frame[10] = {};
    std::int16_t pcm[80];
    // Erased and untransmitted frames carry no bits, yet they still need a non-null frame pointer.
    // A caller reporting a lost packet has to pass some address.
    for (G729FrameType type : {G729_FRAME_ERASED, G729_FRAME_UNTRANSMITTED, G729_FRAME_8K}) {
        EXPECT_EQ(g729_decode_frame(memory.data(), nullptr, type, pcm), CODEC_ERR_NULL);
        EXPECT_EQ(g729_decode_frame(nullptr, frame, type, pcm), CODEC_ERR_NULL);
        EXPECT_EQ(g729_decode_frame(memory.data(), frame, type, nullptr), CODEC_ERR_NULL);
    }
}

TEST(G729Layer, SmallEntryPoints)
{
    std::vector<std::uint32_t> memory(G729_DECODER_SIZE / 4, 0);
    ASSERT_EQ(g729_decoder_init(memory.data(), G729_VARIANT_PLAIN), CODEC_OK);
    // Values other than 0 and 1 are refused with CODEC_ERR_NULL although the pointer is valid, and
    // the flag keeps its value. There is no direction word here, so memory[2] is word 2 of the
    // state.
    EXPECT_EQ(g729_set_vad(memory.data(), 2), CODEC_ERR_NULL);
    EXPECT_EQ(memory[2], 0u);
    EXPECT_EQ(g729_set_vad(memory.data(), -1), CODEC_ERR_NULL);
    EXPECT_EQ(g729_set_vad(memory.data(), 1), CODEC_OK);
    EXPECT_EQ(memory[2], 1u);
    EXPECT_EQ(g729_control(nullptr, 0, nullptr), CODEC_OK);
    EXPECT_EQ(g729_noop_a(), CODEC_OK);
    EXPECT_EQ(g729_noop_b(), CODEC_OK);

    struct {
        // The sum is clamped symmetrically to -32767..32767. 32000 + 1000 = 33000 becomes 32767,
        // and -32767 - 1 = -32768 becomes -32767 even though it would fit in 16 bits.
        std::int16_t a, b, sum;
    } rows[] = {{32000, 1000, 32767}, {-32000, -1000, -32767}, {-32767, -1, -32767}, {5, -7, -2}};
    for (const auto& r : rows) {
        // The sum is written over the first operand, so the const row has to be copied first.
        std::int16_t a = r.a;
        g729_add_saturate(&a, &r.b);
        EXPECT_EQ(a, r.sum) << r.a << " + " << r.b;
    }
}

// The converter's use of the layer: get_info(null), decode variant 0, a bank
// array of sizeof(MemBank) per bank, init, reinit, decode per frame.
class DriverLikeUse : public ::testing::Test {
protected:
    void SetUp() override
    {
        fns = g729_codec_functions();
        CodecInfo info{};
        // This has to come before the settings below, because the call clears the record that
        // options will point to.
        fns->get_info(nullptr, &info);
        options = info.options;
        options->direction = CODEC_DIRECTION_DECODE;
        options->modes.variant = G729_VARIANT_PLAIN;
        options->modes.spare = 1;
        std::int32_t count = 0;
        fns->num_alloc(options, &count);
        banks = static_cast<MemBank*>(aligned_alloc32(count * static_cast<std::int32_t>(sizeof(MemBank))));
        fns->mem_alloc(options, banks);
        // The array and the memory are separate allocations: mem_alloc only reports the size and
        // leaves the pointer null, so the caller must fill it in before init.
        for (int i = 0; i < count; ++i)
            banks[i].memory = aligned_alloc32(banks[0].size);
        ASSERT_EQ(fns->init(options, banks, &handle), CODEC_OK);
        ASSERT_EQ(fns->reinit(&options->modes, handle), CODEC_OK);
    }
    void TearDown() override
    {
        // The state goes first, since its address is stored in the array freed next.
        aligned_free(banks[0].memory);
        aligned_free(banks);
    }
    std::vector<std::int16_t> decode(const std::uint8_t* frame, G729FrameType type)
    {
        // The fill pattern makes samples that the decoder failed to write show up as 0x5555
        // instead of passing for silence.
        std::vector<std::int16_t> pcm(80, 0x5555);
        Bitstream bits{const_cast<std::uint8_t*>(frame), 15, type, 0};
        PcmStream out{pcm.data(), 0, {0, 0}, 0};
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
        // be used in a function that returns one.
        EXPECT_EQ(fns->decode(handle, &bits, &out), CODEC_OK);
        return pcm;
    }
    const CodecFunctions* fns = nullptr;
    // Points into the layer's static record, which all tests share, so it is not freed here.
    CodecOptions* options = nullptr;
    MemBank* banks = nullptr;
    CodecHandle handle = nullptr;
};

TEST_F(DriverLikeUse, LostPacketsBeforeAnyFrameGiveSilenceThenFramesDecode)
{
    // Supplies the non-null pointer that decode requires even for an erased frame.
    static const std::uint8_t dummy[1] = {0};
    for (int i = 0; i < 3; ++i) {
        const auto pcm = decode(dummy, G729_FRAME_ERASED);
        for (std::int16_t v : pcm)
            ASSERT_EQ(v, 0);
    }
    const auto bytes = g729test::pack_8k(g729test::Frame8k{0x35, 0x1A3, 100, 0x1234, 5, 0x45, 17, 0x0ABC, 10, 0x33});
    ASSERT_EQ(bytes.size(), 10u);
    // The exact samples do not matter here: one nonzero sample in four frames shows that decoding
    // recovers after the losses.
    bool any = false;
    for (int i = 0; i < 4; ++i)
        for (std::int16_t v : decode(bytes.data(), G729_FRAME_8K))
            any = any || v != 0;
    EXPECT_TRUE(any);
}

TEST_F(DriverLikeUse, UnknownFrameTypeReportsFailureAndWritesSilence)
{
    const auto bytes = g729test::pack_8k(g729test::Frame8k{0x21, 0x2F0, 120, 0x0F0F, 3, 0x44, 9, 0x1111, 12, 0x52});
    // Decode a real frame first, so the silence expected below is not merely what a fresh decoder
    // would give.
    decode(bytes.data(), G729_FRAME_8K);
    for (G729FrameType type : {-5, 6}) {
        // The fixture's decode helper expects CODEC_OK, so the failing call is made directly. The
        // output must be overwritten with zeros even though the call reports an error.
        std::vector<std::int16_t> pcm(80, 0x5555);
        Bitstream bits{const_cast<std::uint8_t*>(bytes.data()), 15, type, 0};
        PcmStream out{pcm.data(), 0, {0, 0}, 0};
        EXPECT_EQ(fns->decode(handle, &bits, &out), CODEC_ERR_FAILED);
        EXPECT_EQ(pcm, std::vector<std::int16_t>(80, 0));
    }
}

TEST_F(DriverLikeUse, ReinitReturnsToTheStateAfterInit)
{
    // The fields not named, p2, c2 and s2, stay zero.
    const auto bytes = g729test::pack_8k(
        g729test::Frame8k{.lsp1 = 0x11, .lsp2 = 0x222, .p1 = 60, .c1 = 0x1FFF, .s1 = 0xF, .g1 = 0x50, .g2 = 0x50});
    std::vector<std::int16_t> first;
    // The same frame is decoded five times because the output depends on state carried from frame
    // to frame. History that survived reinit and affects the sound would make the second 400
    // samples differ from the first.
    for (int i = 0; i < 5; ++i) {
        auto pcm = decode(bytes.data(), G729_FRAME_8K);
        first.insert(first.end(), pcm.begin(), pcm.end());
    }
    ASSERT_EQ(fns->reinit(&options->modes, handle), CODEC_OK);
    std::vector<std::int16_t> second;
    for (int i = 0; i < 5; ++i) {
        auto pcm = decode(bytes.data(), G729_FRAME_8K);
        second.insert(second.end(), pcm.begin(), pcm.end());
    }
    EXPECT_EQ(first, second);
}

}  // namespace
