#pragma once

#include <qcoro/qcorotask.h>

namespace brimvale::SelfTest {

// The end-to-end self-test, run on the main thread while its event loop runs; true when every
// check passed.
QCoro::Task<bool> run();

}  // namespace brimvale::SelfTest
