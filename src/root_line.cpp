#include "root_line.h"

namespace Varnok {

void sort_root_lines(RootLine* begin, RootLine* end) {
    // Insertion sort: stable, and the lists are short.
    for (RootLine* p = begin + (begin != end); p < end; ++p) {
        if (!(*p < *(p - 1)))
            continue;
        RootLine t = *p;
        RootLine* q = p;
        for (; q != begin && t < *(q - 1); --q)
            *q = *(q - 1);
        *q = t;
    }
}

}  // namespace Varnok
