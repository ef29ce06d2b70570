// The rows `make quality` measures: one format at one rate and bit rate each.
#pragma once

#include "tools/encoders/encoders.h"

#include <functional>
#include <string>
#include <vector>

namespace quality {

using Packets = std::vector<encoders::Bytes>;

struct Row {
    std::string name;      // printed, and chosen with --formats
    int rate;              // of the speech going in and coming out
    std::function<Packets(const encoders::Pcm&)> encode;
    std::string keyword;   // the converter's arguments
    std::string rate_arg;  // its RATE argument, or empty
    bool stream = false;   // the input is the payloads joined, not count groups
    // When set, the packets are decoded by this in-process call instead of
    // the converter: for the modes of our own codecs the converter does not reach.
    std::function<encoders::Pcm(const Packets&)> decode = nullptr;
};

// Every row, in the order they are printed.
std::vector<Row> all_rows();

}  // namespace quality
