/*
 * Adds just the message name and two format codes to the base.
 */
#include "calibration/AnalyzerInputCalData.h"

namespace VeltraneKsm7100
{

AnalyzerInputCalData::AnalyzerInputCalData() : ThresholdDacCalData("analyzer input", 0x1F, 0x20) {}

} // namespace VeltraneKsm7100
