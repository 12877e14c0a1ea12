// Text literals in the program's character set: ANSI here, as the tool is
// built.
#pragma once

#define _T(x) x
#define _TEXT(x) x
