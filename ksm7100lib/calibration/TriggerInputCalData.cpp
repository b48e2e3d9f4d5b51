/*
 * Supplies the input name and format codes; parsing and conversion are inherited.
 */
#include "calibration/TriggerInputCalData.h"

namespace VeltraneKsm7100
{

TriggerInputCalData::TriggerInputCalData() : ThresholdDacCalData("trigger input", 0x29, 0x2A) {}

} // namespace VeltraneKsm7100
