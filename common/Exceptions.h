#pragma once

// The whole family of the program's exceptions.
#include "ArgumentOutOfRangeException.h"
#include "FileIoException.h"
#include "HardwareBusyException.h"
#include "HardwareException.h"
#include "InstrumentException.h"
#include "InternalCodeException.h"
#include "InvalidOperationException.h"
#include "OperationFailedException.h"
