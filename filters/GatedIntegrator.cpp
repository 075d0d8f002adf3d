#include "filters/GatedIntegrator.h"

#include "filters/Filter.h"

#include <algorithm>

void GatedIntegrator::setLength(int blocks)
{
    window.setLength(blocks);
}

void GatedIntegrator::reset()
{
    window.clear();
    result = kestal::noLoudness;
}

void GatedIntegrator::add(float meanSquare)
{
    window.push(meanSquare);
    const kestal::OrderedValues& passing = window.passing(); // every one at or above the absolute gate
    const double absoluteMean = passing.size() > 0 ? passing.sum() / passing.size() : 0.0;
    const float gate = std::max(kestal::absoluteGate, static_cast<float>(absoluteMean) * 0.1f);
    const int gatedCount = passing.size() - passing.countBelow(gate);
    const double gatedMean = gatedCount > 0 ? passing.sumFrom(gate) / gatedCount : 0.0;
    result = kestal::loudnessFromMeanSquare(static_cast<float>(gatedMean));
}
