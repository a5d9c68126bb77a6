#include <gtest/gtest.h>

#include <QLocale>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "present/text.hpp"

using namespace brimvale;

namespace {

// Local time is UTC and the locale the one given, for as long as it lives.
class LocalTimeAndLocale {
  public:
    explicit LocalTimeAndLocale(const QLocale& locale) {
        if (const char* zone = std::getenv("TZ")) zone_ = zone;
        setenv("TZ", "UTC", 1);
        tzset();
        QLocale::setDefault(locale);
    }
    ~LocalTimeAndLocale() {
        if (zone_)
            setenv("TZ", zone_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        QLocale::setDefault(saved_);
    }

  private:
    std::optional<std::string> zone_;
    QLocale saved_;
};

}  // namespace

// Kept scans, logged cleans and the last background check all read this way.
TEST(Dates, AbbreviatedDateWithShortenedTime) {
    struct Case {
        QLocale locale;
        std::int64_t seconds;
        const char* text;
    };
    const Case cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), 1'717'395'180, "Jun 3, 2024 at 6:13 AM"},
        {QLocale(QLocale::English, QLocale::UnitedStates), 1'735'063'500, "Dec 24, 2024 at 6:05 PM"},
        // No language set: English, and to the minute.
        {QLocale::c(), 1'717'395'180, "Jun 3, 2024 at 6:13 AM"},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), 1'717'395'180, "3 Jun 2024 at 06:13"},
        {QLocale(QLocale::German, QLocale::Germany), 1'717'395'180, "3. Juni 2024, 06:13"},
        {QLocale(QLocale::French, QLocale::France), 1'735'063'500, "24 d\u00e9c. 2024, 18:05"},
    };
    for (const Case& c : cases) {
        LocalTimeAndLocale use(c.locale);
        EXPECT_EQ(Present::dateAndTime(Date{c.seconds}), c.text) << c.locale.name().toStdString();
    }
}
