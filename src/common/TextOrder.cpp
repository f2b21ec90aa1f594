// The order of the server list.
#include "common/TextOrder.h"

#include "common/Text.h"

int CompareTextNoCase(const std::string& a, const std::string& b) {
    const std::string ua = UpperText(a);
    const std::string ub = UpperText(b);
    return ua.compare(ub) < 0 ? -1 : (ua == ub ? 0 : 1);
}

void SortNoCase(std::vector<std::string>& list) {
    std::stable_sort(list.begin(), list.end(), TextLessNoCase);
}
