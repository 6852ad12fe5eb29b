# SPDX-License-Identifier: MIT
"""velkor's diagnostic lines as records of the logger "velkor" (WARNING)."""
import logging

import velkor

logging.basicConfig(format="%(levelname)s %(name)s: %(message)s")
if not velkor.initialize(True, "/no/such/proxy.so"):
    # The log now holds: WARNING velkor: Ostrelo proxy loading failure: Cannot load library: ...
    print("no proxy bound:", velkor.last_error())
logging.getLogger("velkor").setLevel(logging.ERROR)  # and this silences them
velkor.initialize(True, "/no/such/proxy.so")
