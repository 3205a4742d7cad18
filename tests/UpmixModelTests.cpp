/*
 * Tests the upmix model as a whole and stage by stage. ModelRig sets a model up as the engine
 * does, with its own heap state and frames, started and then initialised, and it records every
 * output sample per slot. Whole-model tests use it to check silence, reinitialisation, position
 * bookkeeping, impulse latency and symmetry, and sine levels. The parametrised stage tests call
 * the UpmixModelStages functions directly on a rig's state, in the order the data flows through
 * them, and compare each result with a loop written from its definition, mostly bit for bit. The
 * last test feeds hostile values to every stage on each path and on SSE2 and compares the bits.
 */
#include "UpmixFft.h"
#include "UpmixModel.h"
#include "UpmixModelStages.h"
#include "UpmixPathTesting.h"
#include "UpmixTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <vector>

using namespace UpmixModelStages;

namespace
{
// This is the LFE's slot in the model's output order FL, FR, C, LFE, SL, SR.
constexpr int lfeSlot = 3;

// This is the number of samples from an input impulse to the peak of every output: 7442 = 7 * 1024
// + 274, which is frame 7, sample 274 of the produced stream.
constexpr int modelLatency = 7442;

// A started and initialised model with its own state block and frames, as
// the engine sets one up.
struct ModelRig
{
    // The model keeps a raw pointer to this state, which the member owns for the rig's lifetime.
    std::unique_ptr<UpmixModelState> state = std::make_unique<UpmixModelState>();
    std::unique_ptr<UpmixModelFrames> frames = std::make_unique<UpmixModelFrames>();
    UpmixModel model;

    // Every output sample produced so far, per slot.
    std::array<std::vector<double>, numModelOutputs> produced;

    // start comes before initialize, in the order the engine uses.
    ModelRig()
    {
        model.state = state.get();
        model.params = &upmixModelParams;
        model.start();
        model.initialize();
    }

    // Fills the input frames with source (sample index since the first
    // step, channel) and runs one step.
    void step (const std::function<double (long, int)>& source)
    {
        // Each step adds exactly modelFrameLength samples to every slot, so this count is the
        // index of the frame's first sample. source is called for left, then right, at each index.
        const long first = (long)produced[0].size();
        for (int i = 0; i < modelFrameLength; ++i)
        {
            frames->inputLeft[i] = source (first + i, 0);
            frames->inputRight[i] = source (first + i, 1);
        }
        run();
    }

    // Copies modelFrameLength samples from each pointer, so callers must supply that many.
    void step (const double* left, const double* right)
    {
        std::copy (left, left + modelFrameLength, frames->inputLeft);
        std::copy (right, right + modelFrameLength, frames->inputRight);
        run();
    }

    void steps (int count, const std::function<double (long, int)>& source)
    {
        for (int i = 0; i < count; ++i)
            step (source);
    }

private:
    // Runs one model step on the rig's frames and appends each output slot to produced, so
    // produced[slot] grows by modelFrameLength per step.
    void run()
    {
        auto& out = frames->outputs;
        model.step (frames->inputLeft, frames->inputRight, out[0], out[1], out[2], out[3], out[4],
                    out[5]);
        for (int slot = 0; slot < numModelOutputs; ++slot)
            produced[(size_t)slot].insert (produced[(size_t)slot].end(), out[slot],
                                           out[slot] + modelFrameLength);
    }
};

std::function<double (long, int)> noise (unsigned variant, double level = 0.5)
{
    // The generator sits behind a shared_ptr, so every copy of the returned function continues one
    // stream. The position and channel are ignored, so left and right draw alternate values and
    // differ.
    auto rng = std::make_shared<std::mt19937> (variant);
    return [rng, level] (long, int)
    {
        std::uniform_real_distribution<double> dist (-level, level);
        return dist (*rng);
    };
}

double silence (long, int)
{
    return 0.0;
}

std::vector<double> randomValues (size_t count, unsigned variant, double level = 1.0)
{
    std::mt19937 rng (variant);
    std::uniform_real_distribution<double> dist (-level, level);
    std::vector<double> values (count);
    for (auto& v : values)
        v = dist (rng);
    return values;
}

// Random left and right spectra, every part within +-level.
void fillSpectra (UpmixModelState& state, unsigned variant, double level)
{
    // Of the 4 * analysisLength values, the first half fills the left spectrum's analysisLength
    // interleaved bins and the second half fills the right's.
    const auto values = randomValues (4 * analysisLength, variant, level);
    std::copy (values.begin(), values.begin() + 2 * analysisLength, state.spectrumLeft);
    std::copy (values.begin() + 2 * analysisLength, values.end(), state.spectrumRight);
}

// Values that a vector loop could easily treat differently from a plain one:
// signed zeros, infinities, NaNs of both signs, subnormals, extremes, and
// ordinary values over a wide range.
std::vector<double> hostileValues (size_t count, unsigned variant)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const double specials[] = { 0.0,      -0.0,    inf,      -inf,  nan,    -nan,
                                4.9e-324, -3e-320, 2.2e-308, 1e300, -1e300, 1e-300,
                                1.7e308,  1.0,     -1.0,     0.707, 1e-6,   -1e-6 };
    std::mt19937 rng (variant);
    std::uniform_int_distribution<size_t> pick (0, std::size (specials) - 1);
    std::uniform_real_distribution<double> mantissa (-1.0, 1.0);
    std::uniform_int_distribution<int> exponent (-8, 8);

    std::vector<double> values (count);
    // About one value in three is special. The rest are ldexp of a mantissa in [-1, 1) with
    // exponents from -32 to 32 in steps of 4, which spreads ordinary values over some 20 orders of
    // magnitude.
    for (auto& v : values)
        v = rng() % 3 == 0 ? specials[pick (rng)] : std::ldexp (mantissa (rng), 4 * exponent (rng));
    return values;
}

// Index of the first double whose bits differ, or -1. Unlike the check of
// whole steps, NaNs must match too: these stages write every operation on two
// possible NaNs with its operands in a fixed order.
long firstDifferenceInBits (const double* a, const double* b, size_t count)
{
    // memcmp compares representations, so -0.0 differs from 0.0 and NaNs must match in sign and
    // payload. Comparing a NaN with == would never match.
    for (size_t i = 0; i < count; ++i)
        if (std::memcmp (a + i, b + i, sizeof (double)) != 0)
            return (long)i;
    return -1;
}

// Runs a stage test once per instruction set.
class UpmixModelStagesOnEachPath : public EveryUpmixPath
{
protected:
    UpmixIsa isa() const { return GetParam(); }

    // Per-bin values and masks of the spectra in the state.
    void deriveMasks (UpmixModelState& state) const
    {
        // computeBinValues writes the magnitudes, scales and ratios that smoothMasks then turns
        // into masks, so this order is fixed.
        computeBinValues (state, upmixModelParams, isa());
        smoothMasks (state, isa());
    }
};

INSTANTIATE_TEST_SUITE_P (Paths, UpmixModelStagesOnEachPath, testing::ValuesIn (allUpmixIsas),
                          upmixPathTestName);

// Byte-wise, up to the end of the last field.
bool stateBlocksEqual (const UpmixModelState& a, const UpmixModelState& b)
{
    // The comparison runs through the end of decimatorBufferIndex, an int32_t taken as the block's
    // last field. Bytes after it are left out.
    constexpr auto size = offsetof (UpmixModelState, decimatorBufferIndex) + sizeof (std::int32_t);
    return std::memcmp (&a, &b, size) == 0;
}
} // namespace

TEST (UpmixModel, SilenceGivesExactZerosFromTheFirstStep)
{
    ModelRig fresh;
    fresh.steps (10, silence);

    // A model that has run audio and was initialised again, so its positions
    // stand elsewhere; and one whose positions were moved by hand.
    ModelRig used;
    used.steps (5, noise (1));
    used.model.initialize();
    used.steps (10, silence);

    ModelRig moved;
    // These positions are set by hand after initialize: the history writes at other multiples of
    // 2048, and the decimator buffer index at 40 instead of 23.
    moved.state->historyWriteLeft = 6144;
    moved.state->historyWriteRight = 12288;
    moved.state->decimatorBufferIndex = 40;
    moved.steps (10, silence);

    for (const auto* rig : { &fresh, &used, &moved })
        for (int slot = 0; slot < numModelOutputs; ++slot)
        {
            const auto& out = rig->produced[(size_t)slot];
            // The used rig's first five frames hold the noise's outputs and are skipped. Comparing
            // with == 0.0 also accepts -0.0.
            const auto from = rig == &used ? out.begin() + 5 * modelFrameLength : out.begin();
            ASSERT_TRUE (std::all_of (from, out.end(), [] (double v) { return v == 0.0; }))
                << "slot " << slot;
        }
}

TEST (UpmixModel, InitializeClearsAllButThePositionsAndIsIdempotent)
{
    ModelRig rig;
    rig.steps (5, noise (2));
    // These are the positions after five steps of audio, which initialize must keep.
    const auto positions = std::array<std::int32_t, 5>{
        rig.state->historyWriteLeft, rig.state->historyWriteRight, rig.state->decimatorPhase,
        rig.state->decimatorCoefficientIndex, rig.state->decimatorBufferIndex
    };

    rig.model.initialize();
    // Copies the state after one initialize, so that a second call can be shown to leave every
    // byte unchanged.
    auto once = std::make_unique<UpmixModelState> (*rig.state);
    rig.model.initialize();
    EXPECT_TRUE (stateBlocksEqual (*once, *rig.state));

    EXPECT_EQ (positions, (std::array<std::int32_t, 5>{
                              once->historyWriteLeft, once->historyWriteRight, once->decimatorPhase,
                              once->decimatorCoefficientIndex, once->decimatorBufferIndex }));

    // Everything else is zero, as in a newly created block with the same
    // positions.
    auto zeroed = std::make_unique<UpmixModelState>();
    zeroed->historyWriteLeft = positions[0];
    zeroed->historyWriteRight = positions[1];
    zeroed->decimatorPhase = positions[2];
    zeroed->decimatorCoefficientIndex = positions[3];
    zeroed->decimatorBufferIndex = positions[4];
    EXPECT_TRUE (stateBlocksEqual (*zeroed, *rig.state));
}

TEST (UpmixModel, InitializeBetweenStepsGivesAFreshModel)
{
    ModelRig used;
    used.steps (9, noise (3));
    used.model.initialize();

    ModelRig fresh;

    // Same input from here on; the positions differ, the outputs may not.
    constexpr int numSteps = 4;
    // Each step takes 2 * modelFrameLength values, left first, then right.
    const auto input = randomValues (2 * numSteps * modelFrameLength, 4, 0.5);
    for (int s = 0; s < numSteps; ++s)
    {
        const double* left = &input[(size_t)(2 * s * modelFrameLength)];
        const double* right = left + modelFrameLength;
        used.step (left, right);
        fresh.step (left, right);
    }

    for (int slot = 0; slot < numModelOutputs; ++slot)
    {
        const auto& a = used.produced[(size_t)slot];
        // The last numSteps frames of used are its outputs since the initialize. They are compared
        // exactly with the fresh rig's whole stream.
        const std::vector<double> afterInitialize (a.end() - numSteps * modelFrameLength, a.end());
        EXPECT_EQ (afterInitialize, fresh.produced[(size_t)slot]) << "slot " << slot;
    }
}

TEST (UpmixModel, PositionsAdvanceOneHopPerStep)
{
    ModelRig rig;
    EXPECT_EQ (rig.state->decimatorPhase, 1);
    EXPECT_EQ (rig.state->decimatorCoefficientIndex, 24);
    EXPECT_EQ (rig.state->decimatorBufferIndex, 23);

    // The decimator's history position moves down one place per output
    // sample, 1024 per step, around 23 places: 34, 45, 33, 44, ...
    const int firstBufferIndices[] = { 34, 45, 33, 44 };
    for (int s = 1; s <= 30; ++s)
    {
        rig.step (noise ((unsigned)s));
        // History writes move 2048 places (one hop) per step and wrap at 14336, which is seven
        // hops, so step 7 brings them back to 0.
        EXPECT_EQ (rig.state->historyWriteLeft, s * 2048 % 14336);
        EXPECT_EQ (rig.state->historyWriteRight, s * 2048 % 14336);
        EXPECT_EQ (rig.state->decimatorPhase, 1);
        EXPECT_EQ (rig.state->decimatorCoefficientIndex, 24);
        // 1024 = 44 * 23 + 12, so moving down 1024 places in a ring of 23 is moving down 12, which
        // is the same as moving up 11. The index stays in 23 to 45; for example, at step 3 it is
        // 23 + 33 % 23 = 33.
        EXPECT_EQ (rig.state->decimatorBufferIndex, 23 + 11 * s % 23) << "step " << s;
        if (s <= 4)
        {
            EXPECT_EQ (rig.state->decimatorBufferIndex, firstBufferIndices[s - 1]);
        }
    }
}

TEST (UpmixModel, UnitImpulsePeaksAfter7442SamplesOnEveryOutput)
{
    ModelRig rig;
    // A single 1 at sample 0 of both channels, then zeros for 8192 samples, reaches the peak and
    // 200 samples past it.
    rig.steps (8, [] (long n, int) { return n == 0 ? 1.0 : 0.0; });

    for (int slot = 0; slot < numModelOutputs; ++slot)
    {
        const auto& out = rig.produced[(size_t)slot];
        // The peak is the sample of largest magnitude; max_element returns the first of several
        // equal ones.
        const auto peak =
            std::max_element (out.begin(), out.end(),
                              [] (double a, double b) { return std::fabs (a) < std::fabs (b); });
        ASSERT_EQ (peak - out.begin(), modelLatency) << "slot " << slot; // frame 7, sample 274
        const double height = std::fabs (*peak);
        ASSERT_GT (height, 0.0);

        // The filters are linear-phase: the response is symmetric about the
        // peak, to rounding.
        for (int d = 1; d <= 200; ++d)
            ASSERT_NEAR (out[(size_t)(modelLatency - d)], out[(size_t)(modelLatency + d)],
                         1e-9 * height)
                << "slot " << slot << ", distance " << d;

        // Before the response proper only leakage of the circular analysis
        // reaches the outputs, far below the peak; the LFE has no FFT and
        // stays exactly silent until its filters' reach.
        for (int n = 0; n < modelLatency - 400; ++n)
        {
            // 7168 = 7 * 1024, so the LFE must be exactly zero for seven frames. The loop stops at
            // modelLatency - 400 = 7042, so this check covers every sample the loop visits.
            if (slot == lfeSlot && n < 7168)
            {
                ASSERT_EQ (out[(size_t)n], 0.0) << "sample " << n;
            }
            ASSERT_LT (std::fabs (out[(size_t)n]), 1e-6 * height)
                << "slot " << slot << ", sample " << n;
        }
    }
}

TEST (UpmixModel, SineLevels)
{
    struct Case
    {
        const char* name;
        double frequency;
        double rightGain;
        double rightPhase;
        std::array<double, numModelOutputs> expected;
        double bound; // for the outputs expected below it
    };
    // These are sentinels: 0.0 asks for a level below the case's bound, and -1.0 asks for no
    // check. A positive expectation must match within 1%.
    constexpr double below = 0.0; // the output stays below the case's bound
    constexpr double any = -1.0;  // no expectation

    // Expected RMS levels of sines of amplitude 0.5 at 48 kHz after thirteen
    // steps, in slot order FL, FR, C, LFE, SL, SR. "R late": the right input
    // is the left one delayed by a quarter period.
    const Case cases[] = {
        { "centred", 1000.0, 1.0, 0.0, { below, below, 0.50, below, below, below }, 0.002 },
        { "hard left", 1000.0, 0.0, 0.0, { below, below, below, below, 0.25, below }, 0.001 },
        { "right at half", 1000.0, 0.5, 0.0, { 0.33, below, 0.25, any, 0.084, below }, 0.001 },
        { "L = -R", 1000.0, -1.0, 0.0, { below, below, below, below, below, below }, 0.001 },
        { "R late", 1000.0, 1.0, -M_PI / 2, { below, below, below, below, 0.177, 0.177 }, 0.001 },
        { "bass", 40.0, 1.0, 0.0, { any, any, 0.063, 0.437, any, any }, 0.001 },
    };

    for (const auto& c : cases)
    {
        ModelRig rig;
        // Thirteen frames make 13312 samples, which puts the measured last frame well past the
        // 7442-sample latency.
        rig.steps (13,
                   [&] (long n, int channel)
                   {
                       // At sample n the right channel is the left sine scaled by rightGain and
                       // shifted by rightPhase, so a shift of -pi/2 delays it by a quarter period.
                       const double phase = 2.0 * M_PI * c.frequency * (double)n / 48000.0;
                       return channel == 0 ? 0.5 * std::sin (phase)
                                           : 0.5 * c.rightGain * std::sin (phase + c.rightPhase);
                   });

        // RMS over the last whole periods.
        const int period = (int)std::lround (48000.0 / c.frequency);
        // The span is a whole number of periods within the last frame where possible. At 1000 Hz a
        // period is 48 samples, giving 21 * 48 = 1008. At 40 Hz one period is 1200 samples, more
        // than a frame, so the span reaches into the frame before.
        const int span = std::max (1, modelFrameLength / period) * period;
        for (int slot = 0; slot < numModelOutputs; ++slot)
        {
            const auto& out = rig.produced[(size_t)slot];
            double sum = 0.0;
            for (auto it = out.end() - span; it != out.end(); ++it)
                sum += *it * *it;
            const double level = std::sqrt (sum / span);
            const double expected = c.expected[(size_t)slot];

            if (expected > 0.0)
            {
                EXPECT_NEAR (level, expected, 0.01 * expected) << c.name << ", slot " << slot;
            }
            else if (expected == below)
            {
                EXPECT_LT (level, c.bound) << c.name << ", slot " << slot;
            }
        }
    }
}

TEST_P (UpmixModelStagesOnEachPath, BandSplitFollowsTheFilterDefinitions)
{
    ModelRig rig;
    auto& s = *rig.state;
    const auto input = randomValues (2 * 3 * modelFrameLength, 5);
    // The left channel's three frames come first, then the right's. Samples before the first count
    // as zero, matching the zeroed history of a fresh state.
    const auto x = [&] (int channel, long n)
    { return n < 0 ? 0.0 : input[(size_t)(channel * 3 * modelFrameLength + n)]; };

    std::vector<double> high[2];
    for (int frame = 0; frame < 3; ++frame)
    {
        const long first = frame * modelFrameLength;
        // splitBands is called frame by frame, so the sums below, which reach back across frames,
        // hold only if the state carries filter history between calls.
        splitBands (s, &input[(size_t)first], &input[(size_t)(3 * modelFrameLength + first)],
                    isa());

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < modelFrameLength; ++i)
            {
                const long n = first + i;
                double low = 0.0;
                // Exact equality with this sum, which starts at 0.0 and takes the taps in order,
                // requires each path to accumulate in the same order.
                for (int j = 0; j < lowPassTapCount; ++j)
                    low += lowPassTaps[(size_t)j] * x (channel, n - j);
                ASSERT_EQ (s.lowBand[channel][i], low) << "frame " << frame << ", i " << i;
                // The high band is the input delayed by 250 samples minus the low band, so the two
                // bands add back to that delayed input, up to rounding.
                ASSERT_EQ (s.highBand[channel][i], x (channel, n - 250) - low);
                high[channel].push_back (s.highBand[channel][i]);
            }

        for (int channel = 0; channel < 2; ++channel)
        {
            const double* up = channel == 0 ? s.newBlockLeft : s.newBlockRight;
            // The upsampler's input is the high band collected over all frames so far, zero before
            // the start.
            const auto h = [&] (long n) { return n < 0 ? 0.0 : high[channel][(size_t)n]; };
            for (int i = 0; i < modelFrameLength; ++i)
            {
                const long n = first + i;
                double odd = 0.0;
                // Doubling the rate: even outputs are the high band delayed by 12 samples, and odd
                // outputs are the 24 taps from interpolatorTaps[24] onward.
                for (int j = 0; j < 24; ++j)
                    odd += interpolatorTaps[(size_t)(24 + j)] * h (n - j);
                ASSERT_EQ (up[2 * i], h (n - 12)) << "frame " << frame << ", i " << i;
                ASSERT_EQ (up[2 * i + 1], odd) << "frame " << frame << ", i " << i;
            }
        }
    }
}

TEST_P (UpmixModelStagesOnEachPath, DecimatorFollowsItsDefinitionAcrossSteps)
{
    ModelRig rig;
    auto& s = *rig.state;
    constexpr int numSteps = 30; // more than one cycle of the history position
    const auto stream = randomValues ((size_t)(numModelOutputs * numSteps * hopLength), 6);
    const auto x2 = [&] (int slot, long n)
    { return n < 0 ? 0.0 : stream[(size_t)(slot * numSteps * hopLength + n)]; };

    // d[2i + 1] = decimatorTaps[i] and d[2i] = decimatorTaps[24 + i].
    double d[48];
    // Interleaving the two 24-tap halves rebuilds the 48-tap filter. Output m then takes input
    // samples 2m down to 2m - 47, halving hopLength inputs per step to modelFrameLength outputs.
    for (int i = 0; i < 24; ++i)
    {
        d[2 * i + 1] = decimatorTaps[(size_t)i];
        d[2 * i] = decimatorTaps[(size_t)(24 + i)];
    }

    for (int step = 0; step < numSteps; ++step)
    {
        for (int slot = 0; slot < numModelOutputs; ++slot)
            for (int n = 0; n < hopLength; ++n)
                s.gainStageOutputs[slot][n] = x2 (slot, (long)step * hopLength + n);
        decimateOutputs (s, isa());

        for (int slot = 0; slot < numModelOutputs; ++slot)
            for (int m = 0; m < modelFrameLength; ++m)
            {
                const long outputIndex = (long)step * modelFrameLength + m;
                double y = 0.0;
                for (int j = 0; j < 48; ++j)
                    y += d[j] * x2 (slot, 2 * outputIndex - j);
                // A tolerance is used instead of bit equality because the decimator may add the
                // taps in another order than this loop does.
                ASSERT_NEAR (s.decimatedOutputs[slot][m], y, 5e-15)
                    << "step " << step << ", slot " << slot << ", m " << m;
            }
    }
}

TEST_P (UpmixModelStagesOnEachPath, BinValuesMatchTheirDefinitions)
{
    ModelRig rig;
    auto& s = *rig.state;
    fillSpectra (s, 7, 100.0);

    // A silent bin, equal parts (hypotSafe's third case) and one side only.
    const auto setBin = [&] (int b, double lRe, double lIm, double rRe, double rIm)
    {
        s.spectrumLeft[2 * b] = lRe;
        s.spectrumLeft[2 * b + 1] = lIm;
        s.spectrumRight[2 * b] = rRe;
        s.spectrumRight[2 * b + 1] = rIm;
    };
    // Bin 10 is silent, so every ratio is 0 / 1e-6 = 0. In bin 11 each side has parts of equal
    // size, and |L + R| = |5 - i| equals |L - R| = |1 - 5i| = sqrt(26), so e = 0. In bin 12 the
    // right side is silent, so a = |L| and e = 0, which gives xr = hr = 0 and a front-right ratio
    // of 0.
    setBin (10, 0.0, 0.0, 0.0, 0.0);
    setBin (11, 3.0, -3.0, 2.0, 2.0);
    setBin (12, 5.0, 1.0, 0.0, 0.0);

    const auto& p = upmixModelParams;
    computeBinValues (s, p, isa());

    const auto& bins = s.binValues;
    for (int b = 0; b < numRatioBins; ++b)
    {
        const double lRe = s.spectrumLeft[2 * b], lIm = s.spectrumLeft[2 * b + 1];
        const double rRe = s.spectrumRight[2 * b], rIm = s.spectrumRight[2 * b + 1];
        // hypotSafe keeps the magnitudes finite where squares would overflow. e is how far the
        // magnitudes of the sum and the difference differ, and f and g are its shares taken from
        // the parameters.
        const double a = hypotSafe (lRe + rRe, lIm + rIm);
        const double bMag = hypotSafe (lRe - rRe, lIm - rIm);
        const double e = std::fabs (a - bMag);
        const double f = e * p.commonShare;
        const double g = e * p.frontCommonShare;
        const double xl = hypotSafe (lRe, lIm) - f;
        const double xr = hypotSafe (rRe, rIm) - f;
        const double hl = g + xl;
        const double hr = xr + g;
        // There is one ratio per spectral output, in the order of bins.ratios. Adding 1e-6 to each
        // divisor makes a silent bin give 0 rather than NaN.
        const double expectedRatios[] = { std::fabs (hl - std::fabs (xl - g)) / (hl + 1e-6),
                                          std::fabs (hr - std::fabs (xr - g)) / (hr + 1e-6),
                                          e / (a + 1e-6), std::fabs (xl) / (a + 1e-6),
                                          std::fabs (xr) / (a + 1e-6) };

        // Every path must give exactly these bits, with operands in the same order.
        ASSERT_EQ (bins.sumMagnitude[b], a) << "bin " << b;
        ASSERT_EQ (bins.frontLeftLevel[b], hl) << "bin " << b;
        ASSERT_EQ (bins.frontRightLevel[b], hr) << "bin " << b;
        ASSERT_EQ (bins.frontLeftScale[b], 1.0 / (hl + 1e-6)) << "bin " << b;
        ASSERT_EQ (bins.frontRightScale[b], 1.0 / (hr + 1e-6)) << "bin " << b;
        ASSERT_EQ (bins.sumScale[b], 1.0 / (a + 1e-6)) << "bin " << b;
        for (int output = 0; output < numSpectralOutputs; ++output)
            ASSERT_EQ (bins.ratios[output][ratioRowLead + b], expectedRatios[output])
                << "bin " << b << ", output " << output;
    }

    for (int output = 0; output < numSpectralOutputs; ++output)
        EXPECT_EQ (bins.ratios[output][ratioRowLead + 10], 0.0);
}

TEST_P (UpmixModelStagesOnEachPath, MasksAreSmoothedAndClamped)
{
    ModelRig rig;
    auto& s = *rig.state;
    auto& bins = s.binValues;

    // Random ratios, a run of large ones and a run of zeros.
    const auto values = randomValues (numSpectralOutputs * numRatioBins, 8);
    for (int output = 0; output < numSpectralOutputs; ++output)
        for (int b = 0; b < numRatioBins; ++b)
        {
            double q = std::fabs (values[(size_t)(output * numRatioBins + b)]);
            // Bins 1000 to 1099 hold 1e6 and bins 3000 to 3099 hold zero. The 11 taps of bins 1050
            // and 3050 lie inside these runs, so they must clamp to 8 and 1e-4.
            if (b >= 1000 && b < 1100)
                q = 1e6;
            if (b >= 3000 && b < 3100)
                q = 0.0;
            bins.ratios[output][ratioRowLead + b] = q;
        }
    // The masks replace the ratios.
    const auto before = std::make_unique<UpmixModelState::BinValues> (bins);
    smoothMasks (s, isa());

    for (int output = 0; output < numSpectralOutputs; ++output)
    {
        const double* q = before->ratios[output] + ratioRowLead;
        for (int b = 0; b < numMaskedBins; ++b)
        {
            // The full convolution's value b + 5: no ratios below bin 0.
            double smoothed = 0.0;
            // Tap j of the 11 meets ratio b + 5 - j, which centres the kernel on bin b. Near bin 0
            // only the taps that reach bins 0 and up are summed; for example, bin 2 uses j = 0 to
            // 7.
            for (int j = 0; j <= std::min (b + 5, 10); ++j)
                smoothed += smoothingKernel[(size_t)j] * q[b + 5 - j];
            const double expected = std::min (8.0, std::max (1e-4, smoothed));
            ASSERT_EQ (bins.mask (output)[b], expected) << "output " << output << ", bin " << b;
        }
        EXPECT_EQ (bins.mask (output)[1050], 8.0);
        EXPECT_EQ (bins.mask (output)[3050], 1e-4);
    }
}

TEST_P (UpmixModelStagesOnEachPath, MaskedSpectraFollowTheirDefinitions)
{
    ModelRig rig;
    auto& s = *rig.state;
    fillSpectra (s, 13, 10.0);
    deriveMasks (s);

    const auto& bins = s.binValues;
    // Centre masks the sum of both spectra. The surrounds mask one side, but take the sum's
    // magnitude and scale.
    const auto sum = [&] (int i) { return s.spectrumLeft[i] + s.spectrumRight[i]; };
    const auto left = [&] (int i) { return s.spectrumLeft[i]; };
    const auto right = [&] (int i) { return s.spectrumRight[i]; };
    struct Case
    {
        SpectralOutput output;
        const double* level;
        const double* scale;
        std::function<double (int)> source;
    };
    const Case cases[] = { { frontLeft, bins.frontLeftLevel, bins.frontLeftScale, left },
                           { frontRight, bins.frontRightLevel, bins.frontRightScale, right },
                           { centre, bins.sumMagnitude, bins.sumScale, sum },
                           { surroundLeft, bins.sumMagnitude, bins.sumScale, left },
                           { surroundRight, bins.sumMagnitude, bins.sumScale, right } };

    for (const auto& c : cases)
    {
        // maskSpectrum rewrites outputSpectrum for each output, so each output is checked before
        // the next call.
        maskSpectrum (s, c.output, isa());
        for (int b = 0; b < numMaskedBins; ++b)
            for (int part = 0; part < 2; ++part)
            {
                // Since the result is compared bit for bit, the factors go in this order from left
                // to right: mask, level, 0.707, source part, scale.
                const double expected = bins.mask (c.output)[b] * c.level[b] * 0.707 *
                                        c.source (2 * b + part) * c.scale[b];
                ASSERT_EQ (s.outputSpectrum[2 * b + part], expected)
                    << "output " << c.output << ", bin " << b;
            }
    }
}

TEST_P (UpmixModelStagesOnEachPath, LargeSpectraDoNotOverflowTheMagnitudes)
{
    ModelRig rig;
    auto& s = *rig.state;
    // Parts reach 1e300, whose squares exceed the double range. Finite magnitudes show that the
    // magnitudes avoid squaring, and the masks must still stay in their clamp range.
    fillSpectra (s, 9, 1e300);
    deriveMasks (s);

    for (int b = 0; b < numRatioBins; ++b)
        ASSERT_TRUE (std::isfinite (s.binValues.sumMagnitude[b])) << "bin " << b;
    for (int output = 0; output < numSpectralOutputs; ++output)
        for (int b = 0; b < numMaskedBins; ++b)
        {
            ASSERT_LE (s.binValues.mask (output)[b], 8.0);
            ASSERT_GE (s.binValues.mask (output)[b], 1e-4);
        }
}

TEST_P (UpmixModelStagesOnEachPath, SilentBinsGiveSilentMaskedSpectra)
{
    ModelRig rig;
    auto& s = *rig.state;
    // Zero spectra give zero ratios, so every mask is the lower clamp 1e-4, and every masked part
    // is that mask times zero.
    deriveMasks (s); // all spectra zero

    for (const auto output : { frontLeft, frontRight, centre, surroundLeft, surroundRight })
    {
        maskSpectrum (s, output, isa());
        for (int b = 0; b < numMaskedBins; ++b)
        {
            ASSERT_EQ (s.binValues.mask (output)[b], 1e-4);
            ASSERT_EQ (s.outputSpectrum[2 * b], 0.0);
            ASSERT_EQ (s.outputSpectrum[2 * b + 1], 0.0);
        }
    }
}

TEST_P (UpmixModelStagesOnEachPath, SynthesisIgnoresTheUpperHalfOfTheMaskedSpectrum)
{
    ModelRig rig;
    auto& s = *rig.state;
    const auto spectrum = randomValues (2 * analysisLength, 10);
    // carry stands in the overlap state as the previous hop would have left it.
    const auto carry = randomValues (historyLength, 11);
    std::copy (spectrum.begin(), spectrum.end(), s.outputSpectrum);
    std::copy (carry.begin(), carry.end(), s.overlapStates[centre]);

    synthesiseHop (s, centre, isa());
    const std::vector<double> hop (s.synthesisHops[centre], s.synthesisHops[centre] + hopLength);
    // The new carry replaces the old one.
    const std::vector<double> newCarry (s.overlapStates[centre],
                                        s.overlapStates[centre] + historyLength);

    const auto noiseAbove = randomValues (2 * analysisLength, 12, 1e3);
    // Bins from numMaskedBins up get large random values. An unchanged hop and carry show that
    // synthesiseHop does not let them through.
    for (int k = numMaskedBins; k < analysisLength; ++k)
    {
        s.outputSpectrum[2 * k] = noiseAbove[(size_t)(2 * k)];
        s.outputSpectrum[2 * k + 1] = noiseAbove[(size_t)(2 * k + 1)];
    }
    // The first call replaced the carry, so the old one is restored to give the second call the
    // same starting state.
    std::copy (carry.begin(), carry.end(), s.overlapStates[centre]);
    synthesiseHop (s, centre, isa());

    EXPECT_TRUE (std::equal (hop.begin(), hop.end(), s.synthesisHops[centre]));
    EXPECT_TRUE (std::equal (newCarry.begin(), newCarry.end(), s.overlapStates[centre]));

    // The hop and the new carry continue the old carry by the transform.
    std::vector<double> t (analysisLength);
    inverseRealTransform (s.outputSpectrum, t.data(), isa());
    // The hop is the transform's first hopLength samples plus the old carry. The new carry is the
    // rest shifted down by hopLength, with the old carry added where it reaches (n <
    // historyLength) and the transform alone beyond that.
    for (int n = 0; n < hopLength; ++n)
        ASSERT_EQ (hop[(size_t)n], t[(size_t)n] + carry[(size_t)n]);
    for (int n = hopLength; n < analysisLength; ++n)
        ASSERT_EQ (newCarry[(size_t)(n - hopLength)],
                   n < historyLength ? t[(size_t)n] + carry[(size_t)n] : t[(size_t)n]);
}

// Every stage outside the transforms, fed values that stress the lanes, must
// give the SSE2 path's bits on this path.
TEST_P (UpmixModelStagesOnEachPath, GivesTheSse2BitsForHostileValues)
{
    ModelRig rig, reference;
    auto& s = *rig.state;
    auto& r = *reference.state;
    // Reports the first index whose bits differ, with both values in the message.
    const auto expectSameBits =
        [] (const double* actual, const double* expected, size_t count, const char* what)
    {
        const long at = firstDifferenceInBits (actual, expected, count);
        EXPECT_EQ (at, -1) << what << " differs at " << at << ": " << (at >= 0 ? actual[at] : 0.0)
                           << " instead of " << (at >= 0 ? expected[at] : 0.0);
    };

    // Three frames run in a row, so filter histories holding hostile values reach later frames
    // too.
    for (unsigned frame = 0; frame < 3; ++frame)
    {
        const auto input = hostileValues (2 * modelFrameLength, 20 + frame);
        const double* left = input.data();
        const double* right = left + modelFrameLength;
        splitBands (s, left, right, isa());
        splitBands (r, left, right, UpmixIsa::sse2);
        advanceLfeQueue (s, isa());
        advanceLfeQueue (r, UpmixIsa::sse2);
        // Counting 2 * modelFrameLength from lowBand[0] covers both channels' rows, which lie next
        // to each other in the two-dimensional array.
        expectSameBits (s.lowBand[0], r.lowBand[0], 2 * modelFrameLength, "low band");
        expectSameBits (s.highBand[0], r.highBand[0], 2 * modelFrameLength, "high band");
        expectSameBits (s.newBlockLeft, r.newBlockLeft, hopLength, "left block");
        expectSameBits (s.newBlockRight, r.newBlockRight, hopLength, "right block");
        expectSameBits (s.lfeFifo, r.lfeFifo, historyLength, "LFE queue");
    }

    const auto spectra = hostileValues (4 * analysisLength, 30);
    for (auto* state : { &s, &r })
    {
        std::copy (spectra.begin(), spectra.begin() + 2 * analysisLength, state->spectrumLeft);
        std::copy (spectra.begin() + 2 * analysisLength, spectra.end(), state->spectrumRight);
    }
    computeBinValues (s, upmixModelParams, isa());
    computeBinValues (r, upmixModelParams, UpmixIsa::sse2);
    smoothMasks (s, isa());
    smoothMasks (r, UpmixIsa::sse2);
    // The bin values are compared as one block of bytes, ratios and masks included.
    EXPECT_EQ (std::memcmp (&s.binValues, &r.binValues, sizeof (s.binValues)), 0);
    for (const auto output : { frontLeft, frontRight, centre, surroundLeft, surroundRight })
    {
        maskSpectrum (s, output, isa());
        maskSpectrum (r, output, UpmixIsa::sse2);
        expectSameBits (s.outputSpectrum, r.outputSpectrum, 2 * numMaskedBins, "masked spectrum");
    }

    const auto hops = hostileValues (numSpectralOutputs * (hopLength + historyLength), 31);
    for (auto* state : { &s, &r })
        for (int output = 0; output < numSpectralOutputs; ++output)
        {
            const auto first = hops.begin() + output * (hopLength + historyLength);
            std::copy (first, first + hopLength, state->synthesisHops[output]);
            std::copy (first + hopLength, first + hopLength + historyLength,
                       state->overlapStates[output]);
            // The LFE queue is refilled for each output, so it ends holding the last output's
            // first historyLength values.
            std::copy (first, first + historyLength, state->lfeFifo);
        }
    // Three rounds let the decimator's history, now holding hostile values, feed later outputs.
    for (int repeat = 0; repeat < 3; ++repeat)
    {
        applyGains (s, upmixModelParams, isa());
        applyGains (r, upmixModelParams, UpmixIsa::sse2);
        decimateOutputs (s, isa());
        decimateOutputs (r, UpmixIsa::sse2);
        expectSameBits (s.gainStageOutputs[0], r.gainStageOutputs[0], numModelOutputs * hopLength,
                        "gain stage");
        expectSameBits (s.decimatedOutputs[0], r.decimatedOutputs[0],
                        numModelOutputs * modelFrameLength, "decimated outputs");
    }

    // The overlap-add of hostile carries (set above) to a transform of
    // finite values, which every path's transform gives the same bits.
    const auto finiteSpectrum = randomValues (2 * analysisLength, 32, 1e3);
    std::copy (finiteSpectrum.begin(), finiteSpectrum.end(), s.outputSpectrum);
    std::copy (finiteSpectrum.begin(), finiteSpectrum.end(), r.outputSpectrum);
    synthesiseHop (s, surroundLeft, isa());
    synthesiseHop (r, surroundLeft, UpmixIsa::sse2);
    expectSameBits (s.synthesisHops[surroundLeft], r.synthesisHops[surroundLeft], hopLength, "hop");
    expectSameBits (s.overlapStates[surroundLeft], r.overlapStates[surroundLeft], historyLength,
                    "new carry");
}
