/*
 * Builds the one ZORPMIC7 object on first use and shares it.
 */
#include "zorpmic7.h"

namespace zormig::c7 {

Zorpmic7& zorpmic7() {
    static Zorpmic7 p;
    return p;
}

}  // namespace zormig::c7
