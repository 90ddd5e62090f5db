#pragma once
// Private to the service layer's sources: the parsed register configuration
// (kept out of VelmServiceLayer.h so that the command sets compile without
// the configuration library's headers) and the per-operation pipe guard.

#include <memory>

#include "config/KkmCfg.h"
#include "config/KkmLogo.h"
#include "link/VcomCore.h"
#include "link/VcomPipe.h"

namespace lumo::trexch {

struct VelmConfigState {
    // As last read from the register and written to it since; its logo
    // section has a Type only once a logo was read from or sent to it.
    KkmCfg::EcrConfig config;
    // This register's mark on the page's logo (LogoOwner).
    std::uint64_t logoOwner = KkmLogo::newOwnerId();
};

// One service pipe for one operation. The configuration and firmware pipes
// may be held by a running transfer on another thread; the core then refuses
// the registration, and this operation must neither use nor unregister that
// transfer's pipe: it fails at once as "busy".
template <class P>
class ScopedPipe {
public:
    explicit ScopedPipe(const std::shared_ptr<VcomCore>& core)
        : core_(core), pipe_(P::create(core)), registered_(core->pipe_reg(pipe_))
    {
    }
    ~ScopedPipe()
    {
        if (registered_)
            core_->pipe_unreg(pipe_);
    }
    ScopedPipe(const ScopedPipe&) = delete;
    ScopedPipe& operator=(const ScopedPipe&) = delete;

    // Runs `call` on the pipe, or answers busy when the TYPE is taken.
    template <class Call>
    int operator()(Call&& call)
    {
        return registered_ ? call(*pipe_) : static_cast<int>(VcomPipe::kBusy);
    }

private:
    std::shared_ptr<VcomCore> core_;
    std::shared_ptr<P> pipe_;
    bool registered_;
};

}  // namespace lumo::trexch
