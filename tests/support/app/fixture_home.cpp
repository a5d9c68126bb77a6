/*
 * Builds a small home on disk and hands out services and a scan result that name the same paths,
 * so what a test proposes to clean is really there. The tree comes first among the members, since
 * the paths, HOME and the system locations are all taken from it; destruction runs the other way,
 * so both overrides go before the tree.
 */
#include "support/app/fixture_home.hpp"

#include "support/app/model_fixture.hpp"

namespace brimvale::test {

namespace {

SystemLocations placesIn(TempTree& tree) {
    SystemLocations places;
    places.applications = tree.dir("Applications");
    places.library = tree.dir("Library");
    places.users = tree.dir("Users");
    places.homes = tree.dir("homes");
    places.volumes = tree.dir("Volumes");
    return places;
}

}  // namespace

FixtureHome::FixtureHome()
    : home(tree.dir("home")),
      cache(tree.dir("home/Library/Caches/com.example.app")),
      download(tree.file("home/Downloads/setup.dmg", "image")),
      homeVariable_("HOME", home.c_str()),
      places_(placesIn(tree)) {
    tree.file("home/Library/Caches/com.example.app/blob", "cached");
}

AppServices FixtureHome::services() const {
    AppServices services = AppServices::defaults();
    // Captured by value: the services keep no reference to this fixture.
    services.supportDirectory = [dir = tree.path("support")] { return dir; };
    services.homeFolder = [home = home] { return home; };
    return services;
}

ScanResult FixtureHome::result() const {
    return resultWith(
        {finding("known:cache", Section::caches, 4096, Safety::safe, true, CleanAction::trash, {cache}),
         finding("download:setup", Section::downloads, 4096, Safety::review, true, CleanAction::trash,
                 {download})},
        home);
}

}  // namespace brimvale::test
