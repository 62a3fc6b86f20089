# shellcheck shell=bash
# The texts of the messages that end an attempt, for the shell tests: taken from
# the messages' own table (messages/messages.cpp) by id, never written out here.
#
#   msg kMessageUpdated   prints "FW Updating Completed Sucessfully"

msg() {
  python3 "$(dirname "${BASH_SOURCE[0]}")/../support/message_text.py" "$1"
}
