#pragma once
// Builds the service's pipeline over a given provider (tests and benchmarks pass their own
// settings); the service itself calls `mirevo::service::make_pipeline`, which reads the
// MIREVO_AI_* settings from the environment.

#include <memory>

#include "pipeline/provider.h"
#include "pipeline_port.h"

namespace mirevo::pipeline {

std::unique_ptr<mirevo::service::Pipeline> make_service_pipeline(
    std::shared_ptr<Provider> provider);

}  // namespace mirevo::pipeline
