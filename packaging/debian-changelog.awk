# Writes the changelog at the end of packaging/fibonacci.spec, the
# project's only one, newest release first, in the form that a Debian
# package's changelog.gz has:
#   fibonacci (1.3.0) unstable; urgency=medium
#
#     * What changed,
#       over as many lines as it takes.
#
#    -- fibonacci developers <dev@fibonacci.invalid>  Wed, 16 Dec 2026 12:00:00 +0000
# An RPM changelog gives each release its day alone: the time is noon.

/^%changelog$/ { reading = 1; next }
!reading { next }

# "* Wed Dec 16 2026 fibonacci developers <dev@fibonacci.invalid> - 1.3.0-1"
/^\* / {
  end_release()
  day = $2 ", " $4 " " $3 " " $5
  author = $0
  sub(/^\* [^ ]+ [^ ]+ [^ ]+ [^ ]+ /, "", author)
  sub(/ - [^ ]+$/, "", author)
  version = $NF
  sub(/-[^-]+$/, "", version)
  if (releases++) {
    print ""
  }
  print "fibonacci (" version ") unstable; urgency=medium"
  print ""
  next
}
# "- A change," and the lines that go on with it.
/^- / { print "  * " substr($0, 3); next }
/^  [^ ]/ { print "    " substr($0, 3); next }

function end_release() {
  if (releases) {
    print ""
    print " -- " author "  " day " 12:00:00 +0000"
  }
}

END { end_release() }
