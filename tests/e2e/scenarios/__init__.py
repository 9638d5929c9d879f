"""The end-to-end scenarios, one module per subject, each a unittest.TestCase whose tests
run in the order they are written (see e2e_harness.runner)."""
