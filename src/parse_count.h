#pragma once

// Converts the count argument by the rules of the C runtime's atoi in the
// "C" locale: leading white space, one optional sign, decimal digits up to
// the first other byte, computed modulo 2^32. Text without digits gives 0.
int ParseCount(const char* text);
