"""The release engineer's tools: signing, checking and releasing a medium.

One module a concern; docs/development.md draws who calls whom and which
module holds which fact. The commands: signing (release/sign), medium_check
(release/check-medium), releasing (release/release), setup_version,
staging and layout (release/lay-out-medium). Each reads its options once,
through options, into records that the modules below take."""
