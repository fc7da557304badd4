#pragma once

// A stand-in for the manager's progress bar that counts how often one is destroyed; enough for
// the record's ownership of its bar.

#include "shared/ZubUsers.h"

class TKyProgressBar {
  public:
    explicit TKyProgressBar(int* freed) : freed_(freed) {}
    ~TKyProgressBar() { ++*freed_; }

  private:
    int* freed_;
};

namespace zub::test {

inline TZubUser::ProgressBarPtr MakeProgressBar(int* freed) {
    return TZubUser::ProgressBarPtr(new TKyProgressBar(freed),
                                    [](TKyProgressBar* bar) { delete bar; });
}

}  // namespace zub::test
