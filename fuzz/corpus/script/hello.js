// The smallest demo: a script that greets whoever runs it.
print("hello from brindlewick\n");
