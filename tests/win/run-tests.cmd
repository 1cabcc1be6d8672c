@echo off
rem Runs every Win32 test program of this folder, one after another, each in
rem a kill-on-close job with its time limit; each program's output goes to
rem logs\<program>.log. The last line says "N passed, N failed, N skipped"
rem (programs, and the test cases skipped inside them); the exit code is 0
rem only when none failed. Names given run only those programs:
rem   run-tests.cmd [--timeout SECONDS] [NAME...]
"%~dp0tests\win\run_tests.exe" "%~dp0run_tests.list" %*
exit /b %ERRORLEVEL%
