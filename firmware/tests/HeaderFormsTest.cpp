// Header forms a client may use, through the firmware's fourteen handler groups on the
// real engine: a header after ";" without a leading ":" continues the previous
// header's path and finds its suffixes there, in every group with suffixed headers;
// and a query whose header does not parse still ends its answer message, so that the
// client is not left waiting.
#include "AllHandlerGroupsBench.h"

#include <gtest/gtest.h>

namespace
{

using HeaderFormsTest = Ksm7100Test::AllHandlerGroupsBench;

const std::string kSyntaxError = "1001,\"SCPI syntax error\"";

// The relative form answers what the absolute form answers and files the same errors.
TEST_F(HeaderFormsTest, RelativeHeadersAnswerAsTheirAbsoluteForms)
{
    const struct
    {
        const char* relative;
        const char* absolute;
        Strings errors; // of each form
    } cases[] = {
        {"GEN0:SLOT?;CONN?", "GEN0:SLOT?;:GEN0:CONN?", {}},
        {"GEN1:TYPE?;OFFS?;AMPL?;ENAB?", "GEN1:TYPE?;:GEN1:OFFS?;:GEN1:AMPL?;:GEN1:ENAB?", {}},
        {"GEN1:CAL:VAL?;DATE?", "GEN1:CAL:VAL?;:GEN1:CAL:DATE?", {}},
        {"GEN9:SLOT?;CONN?", "GEN9:SLOT?;:GEN9:CONN?",
         {"4000,\"No generator output with index 9 found\"", "4000,\"No generator output with index 9 found\""}},
        {"GEN:SLOT?;CONN?", "GEN:SLOT?;:GEN:CONN?", {Ksm7100Test::ErrorSuffixMissing, Ksm7100Test::ErrorSuffixMissing}},
        {"TRIG:INP0:SLOT?;CONN?;TERM?;THR?", "TRIG:INP0:SLOT?;:TRIG:INP0:CONN?;:TRIG:INP0:TERM?;:TRIG:INP0:THR?", {}},
        {"TRIG:INP1:CAL:VAL?;TEMP?", "TRIG:INP1:CAL:VAL?;:TRIG:INP1:CAL:TEMP?", {}},
        {"TRIG:OUTP1:SLOT?;CONN?;POL?;CHAN?", "TRIG:OUTP1:SLOT?;:TRIG:OUTP1:CONN?;:TRIG:OUTP1:POL?;:TRIG:OUTP1:CHAN?",
         {}},
        {"ANA1:SLOT?;CONN?;MODE?;SAMP:MODE?", "ANA1:SLOT?;:ANA1:CONN?;:ANA1:MODE?;:ANA1:SAMP:MODE?", {}},
        {"ANA0:SAMP:PWM:RATE?;EDGE?;INV?", "ANA0:SAMP:PWM:RATE?;:ANA0:SAMP:PWM:EDGE?;:ANA0:SAMP:PWM:INV?", {}},
        {"REL1:SLOT?;CONN?;PATH?", "REL1:SLOT?;:REL1:CONN?;:REL1:PATH?", {}},
        {"SOL0:SWIT:CONT?;PATH?;SEQ:CHAN?", "SOL0:SWIT:CONT?;:SOL0:SWIT:PATH?;:SOL0:SWIT:SEQ:CHAN?", {}},
        {"SOL0:SLOT?;TRIG:THR?", "SOL0:SLOT?;:SOL0:TRIG:THR?", {}},
        {"REC0:STAT?;SOUR?;EVEN:COUN?", "REC0:STAT?;:REC0:SOUR?;:REC0:EVEN:COUN?", {}},
        {"DEB:TRIG:OUTP1:PULS?;PULS?", "DEB:TRIG:OUTP1:PULS?;:DEB:TRIG:OUTP1:PULS?", {}},
        {"DIAG:TRIG0:GLOB:CLE;STAT?", "DIAG:TRIG0:GLOB:CLE;:DIAG:TRIG0:GLOB:STAT?", {}},
        {"DIAG:GEN0:ICH?;ICH?", "DIAG:GEN0:ICH?;:DIAG:GEN0:ICH?", {}},
        {"CAL:GEN0:SWIN 0.5;SWIN 0.6", "CAL:GEN0:SWIN 0.5;:CAL:GEN0:SWIN 0.6", {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.relative);
        const std::string absolute = Transact(c.absolute);
        EXPECT_EQ(c.errors, Errors());
        EXPECT_EQ(absolute, Transact(c.relative));
        EXPECT_EQ(c.errors, Errors());
    }
}

// A relative setting reaches its own header with the suffix of the path: what it sets
// reads back through the absolute form.
TEST_F(HeaderFormsTest, RelativeSettingsTakeEffect)
{
    Run({
        {"GEN0:OFFS 0.2;AMPL 0.6", "", {}},
        {"GEN0:OFFS?;:GEN0:AMPL?", "200e-3;600e-3\n", {}},
        {"TRIG:INP0:THR 0.3;TERM OFF", "", {}},
        {"TRIG:INP0:THR?;:TRIG:INP0:TERM?", "300e-3;0\n", {}},
        {"TRIG:OUTP1:POL NEG;CHAN 1", "", {}},
        {"TRIG:OUTP1:POL?;:TRIG:OUTP1:CHAN?", "NEGative;1\n", {}},
        {"ANA1:THR 0.7;MODE DIFF", "", {}},
        {"ANA1:THR?;:ANA1:MODE?", "700e-3;DIFFerential\n", {}},
        {"REL1:SLOT?;PATH 1", "5\n", {}},
        {"REL1:PATH?", "1\n", {}},
        {"SOL0:SWIT:CONT MAN;PATH 1", "", {}},
        {"SOL0:SWIT:PATH?", "1\n", {}},
        {"REC1:SOUR \"ANALYZER1\";EVEN \"manual\"", "", {}},
        {"REC1:SOUR?;:REC1:EVEN:COUN?", "\"ANALYZER1\";1\n", {}},
        {"DEB:TRIG:OUTP1:SYNC ON;PULS LEV", "", {}},
        {"DEB:TRIG:OUTP1:PULS?", "LEVel\n", {}},
    });
}

// The message of a query whose header does not parse ends with its line feed (empty,
// as for an unknown header); a command without a query still answers nothing.
TEST_F(HeaderFormsTest, QueryWhoseHeaderDoesNotParseEndsItsMessage)
{
    const std::string invalidInput = "4000,\"No analyzer input with index 99 found\"";
    Run({
        {"ANA99999999999:MODE?", "\n", {kSyntaxError}}, // a suffix beyond the range of int
        {"ANA0A:MODE?", "\n", {kSyntaxError}},          // a letter after the suffix
        {"GEN-1:SLOT?", "\n", {kSyntaxError}},          // a sign in the header
        {"GEN0:SLOT5?", "\n", {Ksm7100Test::ErrorUnknownHeader}}, // a suffix where none is taken
        {"ANA:COUN5?", "\n", {Ksm7100Test::ErrorUnknownHeader}},
        {"GEN0:SLOT?;:ANA99999999999:MODE?", "1\n", {kSyntaxError}},
        {"ANA0:THR 1 2;:ANA0:MODE?", "\n", {kSyntaxError}}, // ... or an error before it
        {"ANA0:THR?", "500e-3\n", {}},
        {"ANA99999999999:MODE DIFF", "", {kSyntaxError}},
        {"ANA0:MODE?", "SINGle\n", {}},
        {"ANA99:MODE?", "\n", {invalidInput}},
    });
}

} // namespace
