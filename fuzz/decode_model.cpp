/*
 * Runs the reference decoder over one stream line by line, storing each line's bytes, count and
 * pending run at the same index; encoding is passed straight through.
 */
#include "fuzz/decode_model.h"

#include "support/reference_codec.h"

namespace pcxflt::fuzz {

ModelLines ModelDecode(std::span<const uint8_t> stream, int32_t lineLength, size_t maxLines,
                       size_t maxBytes) {
    ModelLines model;
    model.lineBytes = static_cast<size_t>(lineLength);
    test::ReferenceDecoder decoder(stream);
    int zeroLinesAfterEnd = 0;
    while (model.lines() < maxLines && model.bytes.size() < maxBytes && zeroLinesAfterEnd < 2) {
        const size_t at = model.bytes.size();
        // Growing may move the storage, so the line's address is computed only afterwards.
        model.bytes.resize(at + model.lineBytes);
        const int32_t got = decoder.Line(model.bytes.data() + at, lineLength);
        model.produced.push_back(got);
        model.pending.push_back(decoder.Pending());
        // A line cut short by the end still has got > 0, so it is kept without counting as empty.
        if (decoder.Ended() && got == 0) ++zeroLinesAfterEnd;
    }
    model.ended = decoder.Ended();
    model.taken = decoder.Taken();
    return model;
}

std::vector<uint8_t> ModelEncode(std::span<const uint8_t> line) {
    return test::ReferenceEncode(line);
}

}  // namespace pcxflt::fuzz
