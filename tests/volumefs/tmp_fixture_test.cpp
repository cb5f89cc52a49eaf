/*
 * Builds images with three maker and option pairs and prints each listing, first its entry count
 * and then a line per entry. It sets no expectations itself; the output is for reading.
 */
#include <gtest/gtest.h>
#include "tests/volumefs/iso_fixtures.h"
TEST(Tmp, Listing) {
    for (auto [maker, opt] : {std::pair<std::string,std::string>{"xorriso -as mkisofs -R -J", "-R"}, {"xorriso -as mkisofs -R -J", "-J"}, {"genisoimage -iso-level 1", ""}}) {
        auto img = isofixtures::Image(maker, isofixtures::RichTree(maker[0]=='x'));
        auto l = isofixtures::IsoinfoListing(img, opt);
        printf("== %s %s %zu\n", maker.c_str(), opt.c_str(), l.size());
        for (auto& [k, v] : l) printf("%s %d %llu %d-%d-%d\n", k.c_str(), v.directory, (unsigned long long)v.size, v.year, v.month, v.day);
    }
}
