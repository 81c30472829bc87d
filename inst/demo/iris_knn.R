cat("The iris demo is being built.\n")
