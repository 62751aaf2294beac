' A new program, fresh from the template.
' Change the greeting, run it, and make it your own.

CLS
PRINT "Hello! This program is brand new."
INPUT "What is your name"; name$
PRINT "Nice to meet you, "; name$; "."
PRINT "Ten little numbers, just to get going:"
FOR i = 1 TO 10
  PRINT i;
NEXT i
PRINT
PRINT "Have fun."
END
