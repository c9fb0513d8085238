/*
 * Character-device interface for modules: a driver fills a file_operations table and hands it with
 * a major number to register_chrdev, and its entries are called with inode and file records
 * carrying the device number, file position, open flags and a per-open private pointer.
 */
#ifndef QBX_KAPI_LINUX_FS_H
#define QBX_KAPI_LINUX_FS_H

#include "types.h"

/* Device numbers put the major above 8 minor bits: MKDEV(10, 3) is 0xA03 and MINOR of it is 3; a
   minor must stay within 0 to 255 to keep clear of the major. */
#define MINORBITS 8
#define MINORMASK ((1U << MINORBITS) - 1)
#define MINOR(dev) ((unsigned int)((dev) & MINORMASK))
#define MKDEV(ma, mi) ((kdev_t)(((ma) << MINORBITS) | (mi)))

struct module;
struct poll_table_struct;
struct vm_area_struct;
struct dentry;
struct file_lock;
struct iovec;
struct page;
typedef int (*filldir_t)(void *, const char *, int, loff_t, unsigned long, unsigned int);

struct inode {
  kdev_t i_rdev;
};

struct file {
  loff_t f_pos;
  unsigned int f_flags;
  void *private_data;
};

/* The kernel's order of entries. */
struct file_operations {
  struct module *owner;
  loff_t (*llseek)(struct file *, loff_t, int);
  ssize_t (*read)(struct file *, char *, size_t, loff_t *);
  ssize_t (*write)(struct file *, const char *, size_t, loff_t *);
  int (*readdir)(struct file *, void *, filldir_t);
  unsigned int (*poll)(struct file *, struct poll_table_struct *);
  int (*ioctl)(struct inode *, struct file *, unsigned int, unsigned long);
  int (*mmap)(struct file *, struct vm_area_struct *);
  int (*open)(struct inode *, struct file *);
  int (*flush)(struct file *);
  int (*release)(struct inode *, struct file *);
  int (*fsync)(struct file *, struct dentry *, int);
  int (*fasync)(int, struct file *, int);
  int (*lock)(struct file *, int, struct file_lock *);
  ssize_t (*readv)(struct file *, const struct iovec *, unsigned long, loff_t *);
  ssize_t (*writev)(struct file *, const struct iovec *, unsigned long, loff_t *);
  ssize_t (*sendpage)(struct file *, struct page *, int, size_t, loff_t *, int);
  unsigned long (*get_unmapped_area)(struct file *, unsigned long, unsigned long, unsigned long, unsigned long);
};

#ifdef __cplusplus
extern "C" {
#endif
int register_chrdev(unsigned int major, const char *name, struct file_operations *fops);
int unregister_chrdev(unsigned int major, const char *name);
#ifdef __cplusplus
}
#endif

#endif
