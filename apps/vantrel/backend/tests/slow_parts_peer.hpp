#pragma once
// A CPU that answers every request 1.5 s late, each answer saying "more follows"
// (a status list, an upload's pieces), for at most max_answers answers per
// connection: only a deadline over the whole command ends a command against it.
#include <chrono>
#include <memory>
#include <thread>

#include "scripted_peer.hpp"
#include "wire/szl_frames.hpp"

namespace backend_test {

inline std::unique_ptr<testing_support::ScriptedPeer> slow_parts_peer(int max_answers) {
    using testing_support::Bytes;
    using testing_support::from_hex;
    return std::make_unique<testing_support::ScriptedPeer>([max_answers](testing_support::PeerConn& c) {
        if (!c.accept_setup()) return;
        for (int answers = 0; answers < max_answers; ++answers) {
            auto pdu = c.read_pdu();
            if (!pdu || pdu->size() < 11) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            Bytes answer;
            if ((*pdu)[1] == 0x07) {
                // A status list's first part, with "more follows" in place of "last data unit".
                answer = from_hex(szl_frames::kModuleId.answer);
                answer[26] = 0x01;
            } else if ((*pdu)[10] == 0x1D) {  // start upload: upload 7, 120 bytes
                answer = from_hex("03 00 00 23 02 f0 80 32 03 00 00 00 00 00 10 00 00 00 00 "
                                  "1d 00 01 00 00 00 00 07 07 30 30 30 30 31 32 30");
            } else if ((*pdu)[10] == 0x1E) {  // a piece of 16 bytes, more follow
                answer = from_hex("03 00 00 29 02 f0 80 32 03 00 00 00 00 00 02 00 14 00 00 1e 01 "
                                  "00 10 00 fb 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f");
            } else {  // end upload
                answer = from_hex("03 00 00 14 02 f0 80 32 03 00 00 00 00 00 01 00 00 00 00 1f");
            }
            answer[11] = (*pdu)[4];
            answer[12] = (*pdu)[5];
            c.send(answer);
        }
    });
}

}  // namespace backend_test
