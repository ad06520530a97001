#pragma once
// The hitch sampler's entry point for start-up.
namespace hw {

// Stores the thresholds and starts the sampler thread once (later calls do nothing). Without a
// thread (creation failed, or a build without Windows threads to sample) there is no sampler.
void StartHitchSampler(double hitchMs, double sampleAfterMs);

}  // namespace hw
