#include "filters/CBSLoudnessFilter.h"

#include "filters/ChannelPairs.h"

#include <cstring>
#include <emmintrin.h>

namespace
{
struct BandDesign
{
    float gain;
    int numSections;
    float sections[CBSLoudnessFilter::maxSections][4]; // a1, a2, d, c
};

// Band-pass cascades at 48 kHz. The first sections with d = −2, c = 1 are the (1 − z⁻¹)²
// numerators; the gains bring each band's pass band to its place in the sum.
const BandDesign bandDesigns[CBSLoudnessFilter::numBands] = {
    // 0: 63–261 Hz
    {1.06157305e-10f, 4,
     {{-1.9878696f, 0.98788625f, -2.0f, 1.0f},
      {-1.9384131f, 0.9418909f, 0.03677254f, 0.000674343f},
      {-1.9657898f, 0.96690357f, 0.03664306f, 0.0006926636f},
      {-1.9046936f, 0.90657246f, 0.8927795f, 0.1992638f}}},
    // 1: 235–523 Hz
    {3.6505647e-08f, 6,
     {{-1.9674428f, 0.9684568f, -2.0f, 1.0f},
      {-1.9818786f, 0.9822005f, -2.0f, 1.0f},
      {-1.9487214f, 0.94928795f, -2.0f, 1.0f},
      {-1.876636f, 0.8895486f, -0.5194936f, 0.07860762f},
      {-1.9304066f, 0.9348008f, -0.387686f, 0.15477726f},
      {-1.8141313f, 0.82133716f, -0.17928742f, 0.50420874f}}},
    // 2: 471–1046 Hz
    {6.988516e-07f, 6,
     {{-1.933819f, 0.9378161f, -2.0f, 1.0f},
      {-1.9630834f, 0.96441656f, -2.0f, 1.0f},
      {-1.8988068f, 0.9010227f, -2.0f, 1.0f},
      {-1.7417296f, 0.79067034f, 0.003780556f, 0.0048363158f},
      {-1.856379f, 0.87347007f, 0.400034f, 0.044468686f},
      {-1.642864f, 0.6697352f, 0.6687083f, -0.03345003f}}},
    // 3: 976–1701 Hz
    {5.239448e-06f, 6,
     {{-1.845214f, 0.8648666f, -2.0f, 1.0f},
      {-1.9015256f, 0.91003835f, -2.0f, 1.0f},
      {-1.7749169f, 0.7863666f, -2.0f, 1.0f},
      {-1.6474688f, 0.7310428f, 0.02665948f, 0.00061411253f},
      {-1.7844402f, 0.82003134f, 0.9326553f, 0.17896836f},
      {-1.5323042f, 0.5802467f, 0.08143484f, -0.0013422916f}}},
    // 4: 1643–2765 Hz
    {6.9324444e-05f, 6,
     {{-1.7003344f, 0.76294994f, -2.0f, 1.0f},
      {-1.8256896f, 0.84925264f, -2.0f, 1.0f},
      {-1.611713f, 0.6453019f, -2.0f, 1.0f},
      {-1.4500417f, 0.622708f, -0.008304858f, 0.017264549f},
      {-1.6736894f, 0.74633867f, -0.002953504f, 0.023542548f},
      {-1.333005f, 0.43108192f, 1.0616843f, 0.28178793f}}},
    // 5: 2580–4496 Hz
    {0.00097144453f, 6,
     {{-1.5295478f, 0.6646486f, -2.0f, 1.0f},
      {-1.737099f, 0.78704983f, -2.0f, 1.0f},
      {-1.4431942f, 0.5128689f, -2.0f, 1.0f},
      {-0.977437f, 0.4311911f, 0.02691752f, 0.079536706f},
      {-1.4293852f, 0.6145427f, 0.6356008f, 0.1341583f},
      {-0.6777718f, 0.0f, 0.7049363f, 0.0f}}},
    // 6: 4342–7834 Hz
    {0.0066153402f, 6,
     {{-1.2318639f, 0.5262319f, -2.0f, 1.0f},
      {-1.540442f, 0.67245144f, -2.0f, 1.0f},
      {-1.1853786f, 0.33891f, -2.0f, 1.0f},
      {-0.2913266f, 0.23205195f, 0.03411282f, 0.032713678f},
      {-0.909269f, 0.4069843f, 0.5123238f, 0.07325297f},
      {0.2595727f, -0.3483261f, 1.4208755f, 0.49620485f}}},
    // 7: 8111–16813 Hz
    {0.0101959165f, 4,
     {{-0.7092964f, 0.3454438f, -2.0f, 1.0f},
      {-1.289262f, 0.5504916f, -2.0f, 1.0f},
      {-0.8888481f, 0.17802942f, -2.0f, 1.0f},
      {-0.0043794f, 0.16423868f, 0.3095255f, -0.00028934964f}}},
};

// Bands filtered together; paired bands have the same number of sections.
const int bandPairs[4][2] = {{0, 7}, {1, 2}, {3, 4}, {5, 6}};

// Envelope lane of each band, following the band-pair order above.
const int envelopeLane[CBSLoudnessFilter::numBands] = {0, 2, 3, 4, 5, 6, 7, 1};

// Band envelopes rise with a time constant of about 5.8 ms (bands 0 to 5), 4.5 ms (band 6) and
// 3.7 ms (band 7) and fall with about 0.2 s; lanes in the order of the envelope vectors.
const __m128 bandAttack[2] = {_mm_setr_ps(0.00358379f, 0.00558379f, 0.00358379f, 0.00358379f),
                              _mm_setr_ps(0.00358379f, 0.00358379f, 0.00358379f, 0.00458379f)};
const __m128 bandKept[2] = {_mm_setr_ps(0.9964162f, 0.99441624f, 0.9964162f, 0.9964162f),
                            _mm_setr_ps(0.9964162f, 0.9964162f, 0.9964162f, 0.9954162f)};
constexpr float bandRelease = 0.9998964f;

// The loudness rises with about 55 ms and falls with about 0.34 s.
constexpr float loudnessAttack = 0.0003813505f;
constexpr float loudnessKept = 0.99961865f;
constexpr float loudnessRelease = 0.9999385f;

// The band powers of one frame: four band pairs of four lanes.
constexpr int powersPerFrame = 16;

void setLanes(float* lanes, float a, float b)
{
    lanes[0] = a;
    lanes[1] = a;
    lanes[2] = b;
    lanes[3] = b;
}

// Filters one channel pair through one band pair and adds each band's power of the two
// channels, held twice, to the frame's power vector.
template <int numSections, bool hasPartner, typename State>
void runBandPair(State& state, const float* samples, int numFrames, int numChannels, float* powers)
{
    __m128 w1[numSections], w2[numSections];
    for (int k = 0; k < numSections; ++k)
    {
        w1[k] = _mm_load_ps(state.w1[k].v);
        w2[k] = _mm_load_ps(state.w2[k].v);
    }
    const __m128 gain = _mm_load_ps(state.gain.v);
    const float* frame = samples + state.firstChannel;

    for (int i = 0; i < numFrames; ++i, frame += numChannels, powers += powersPerFrame)
    {
        __m128 x = _mm_mul_ps(kestal::loadChannelPairTwice<hasPartner>(frame), gain);
        // Unrolled, so that the delay values stay in registers from frame to frame.
#pragma GCC unroll 6
        for (int k = 0; k < numSections; ++k)
        {
            const auto& s = state.sections[k];
            const __m128 feedback = _mm_add_ps(_mm_mul_ps(w2[k], _mm_load_ps(s.a2.v)), _mm_mul_ps(w1[k], _mm_load_ps(s.a1.v)));
            const __m128 w = _mm_sub_ps(x, feedback);
            const __m128 feedforward = _mm_add_ps(_mm_mul_ps(w2[k], _mm_load_ps(s.c.v)), _mm_mul_ps(w1[k], _mm_load_ps(s.d.v)));
            x = _mm_add_ps(feedforward, w);
            w2[k] = w1[k];
            w1[k] = w;
        }
        const __m128 squares = _mm_mul_ps(x, x);
        const __m128 pairSum = _mm_add_ps(squares, _mm_shuffle_ps(squares, squares, _MM_SHUFFLE(2, 3, 0, 1)));
        _mm_store_ps(powers, _mm_add_ps(_mm_load_ps(powers), pairSum));
    }

    for (int k = 0; k < numSections; ++k)
    {
        _mm_store_ps(state.w1[k].v, w1[k]);
        _mm_store_ps(state.w2[k].v, w2[k]);
    }
}

inline __m128 select(__m128 mask, __m128 ifSet, __m128 ifClear)
{
    return _mm_or_ps(_mm_and_ps(mask, ifSet), _mm_andnot_ps(mask, ifClear));
}

// The envelope follows a level that is not below it with its attack and otherwise decays.
inline __m128 followEnvelope(__m128 envelope, __m128 level, __m128 attack, __m128 kept)
{
    const __m128 attacked = _mm_add_ps(_mm_mul_ps(attack, level), _mm_mul_ps(kept, envelope));
    const __m128 released = _mm_mul_ps(_mm_set1_ps(bandRelease), envelope);
    return select(_mm_cmpnlt_ps(level, envelope), attacked, released);
}

// The same for the loudness, in lane 0: the sum of the bands rises and falls with the
// programme, so a branch here would be mispredicted all the time.
inline __m128 followLoudness(__m128 loudness, __m128 sum)
{
    const __m128 attacked = _mm_add_ss(_mm_mul_ss(_mm_set_ss(loudnessAttack), sum), _mm_mul_ss(_mm_set_ss(loudnessKept), loudness));
    const __m128 released = _mm_mul_ss(_mm_set_ss(loudnessRelease), loudness);
    return select(_mm_cmpnlt_ss(sum, loudness), attacked, released);
}
} // namespace

CBSLoudnessFilter::CBSLoudnessFilter()
{
    for (int bandPair = 0; bandPair < numBandPairs; ++bandPair)
    {
        const BandDesign& a = bandDesigns[bandPairs[bandPair][0]];
        const BandDesign& b = bandDesigns[bandPairs[bandPair][1]];
        for (int channelPair = 0; channelPair < numChannelPairs; ++channelPair)
        {
            BandPairState& state = pairs[bandPair * numChannelPairs + channelPair];
            const int channel = channelPair * 2;
            const float weight0 = kestal::cbsChannelWeights[channel];
            const float weight1 = kestal::cbsChannelWeights[channel + 1];
            state.gain = Lanes{{a.gain * weight0, a.gain * weight1, b.gain * weight0, b.gain * weight1}};
            for (int k = 0; k < a.numSections; ++k)
            {
                Section& section = state.sections[k];
                setLanes(section.a1.v, a.sections[k][0], b.sections[k][0]);
                setLanes(section.a2.v, a.sections[k][1], b.sections[k][1]);
                setLanes(section.d.v, a.sections[k][2], b.sections[k][2]);
                setLanes(section.c.v, a.sections[k][3], b.sections[k][3]);
            }
            state.numSections = a.numSections;
            state.firstChannel = channel;
            state.powerSlot = bandPair;
        }
    }
    reset();
}

void CBSLoudnessFilter::reset()
{
    std::memset(bandEnvelopes, 0, sizeof bandEnvelopes);
    for (auto& state : pairs)
    {
        std::memset(state.w1, 0, sizeof state.w1);
        std::memset(state.w2, 0, sizeof state.w2);
    }
    loudness = 0.0f;
    envelopeFrames = 0;
}

float CBSLoudnessFilter::bandEnvelope(int band) const
{
    if (band < 0 || band >= numBands)
        return 0.0f;
    const int lane = envelopeLane[band];
    return bandEnvelopes[lane / 4].v[lane % 4];
}

bool CBSLoudnessFilter::process(const float* samples, int numFrames, int numChannels, float* minOut, float* maxOut)
{
    if (numFrames < 0 || numFrames > kestal::maxFramesPerCall || !kestal::validChannelCount(numChannels))
        return false;
    if (numFrames == 0)
    {
        // Nothing new was heard: the block reads the loudness it started with.
        *minOut = loudness < 1.0f ? loudness : 1.0f;
        *maxOut = loudness > 0.0f ? loudness : 0.0f;
        envelopeFrames = 0;
        return true;
    }
    filterBands(samples, numFrames, numChannels);
    combineBands(numFrames, minOut, maxOut);
    envelopeFrames = numFrames;
    return true;
}

void CBSLoudnessFilter::filterBands(const float* samples, int numFrames, int numChannels)
{
    std::memset(bandPowers, 0, sizeof(bandPowers[0]) * static_cast<size_t>(numFrames));
    const ScopedDenormalModes modes;
    for (auto& state : pairs)
    {
        if (state.firstChannel >= numChannels)
            continue;
        const bool hasPartner = state.firstChannel + 1 < numChannels;
        float* powers = bandPowers[0][state.powerSlot].v;
        if (state.numSections == 4)
        {
            if (hasPartner)
                runBandPair<4, true>(state, samples, numFrames, numChannels, powers);
            else
                runBandPair<4, false>(state, samples, numFrames, numChannels, powers);
        }
        else
        {
            if (hasPartner)
                runBandPair<6, true>(state, samples, numFrames, numChannels, powers);
            else
                runBandPair<6, false>(state, samples, numFrames, numChannels, powers);
        }
    }
}

void CBSLoudnessFilter::combineBands(int numFrames, float* minOut, float* maxOut)
{
    const ScopedDenormalModes modes;
    __m128 envelope0 = _mm_load_ps(bandEnvelopes[0].v);
    __m128 envelope1 = _mm_load_ps(bandEnvelopes[1].v);
    __m128 value = _mm_set_ss(loudness);
    __m128 lowest = _mm_set_ss(1.0f);
    __m128 highest = _mm_setzero_ps();

    for (int i = 0; i < numFrames; ++i)
    {
        const Lanes* p = bandPowers[i];
        // Every power is held twice per vector; the even lanes give bands 0, 7, 1, 2 and 3, 4, 5, 6.
        const __m128 power0 = _mm_shuffle_ps(_mm_load_ps(p[0].v), _mm_load_ps(p[1].v), _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 power1 = _mm_shuffle_ps(_mm_load_ps(p[2].v), _mm_load_ps(p[3].v), _MM_SHUFFLE(2, 0, 2, 0));
        envelope0 = followEnvelope(envelope0, _mm_sqrt_ps(power0), bandAttack[0], bandKept[0]);
        envelope1 = followEnvelope(envelope1, _mm_sqrt_ps(power1), bandAttack[1], bandKept[1]);

        const __m128 pairs4 = _mm_add_ps(envelope0, envelope1);
        const __m128 pairs2 = _mm_add_ps(pairs4, _mm_shuffle_ps(pairs4, pairs4, _MM_SHUFFLE(2, 3, 0, 1)));
        const __m128 sum = _mm_add_ss(pairs2, _mm_movehl_ps(pairs2, pairs2));

        value = followLoudness(value, sum);
        _mm_store_ss(envelopeBuffer + i, value);
        lowest = _mm_min_ss(value, lowest);
        highest = _mm_max_ss(value, highest);
    }

    _mm_store_ps(bandEnvelopes[0].v, envelope0);
    _mm_store_ps(bandEnvelopes[1].v, envelope1);
    loudness = _mm_cvtss_f32(value);
    *minOut = _mm_cvtss_f32(lowest);
    *maxOut = _mm_cvtss_f32(highest);
}
